// A host of kalvora.dll that does what a web server's script engine does
// with an apartment-threaded class, run under Wine by tests/windows/run:
// several single-threaded apartments at once, each with its own object,
// each asking DNS questions through IDispatch at the same moment. Every
// round starts new threads, so that every thread's first question (the
// one that reads the machine's name servers) meets the others' first
// questions. The host itself never loads iphlpapi.dll: the component's
// own loading and unloading of it is what meets there. Ends with
// "N passed, M failed" like the VBScript suites; a crash ends it without.

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int rounds = 12;
constexpr int threads_per_round = 6;
constexpr int calls_per_thread = 20;

std::atomic<int> passed{0};
std::atomic<int> failed{0};
std::mutex print_lock;

void check(bool good, const std::string& label) {
  if (good) {
    ++passed;
    return;
  }
  ++failed;
  std::lock_guard<std::mutex> hold(print_lock);
  std::printf("FAIL %s\n", label.c_str());
}

std::wstring text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : L""; }

// A method call as a script makes it: the name looked up, the arguments
// passed as text values (Invoke takes them last first).
HRESULT call(IDispatch* object, const wchar_t* method, const std::vector<const wchar_t*>& arguments,
             VARIANT& result) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(status)) return status;
  std::vector<VARIANT> last_first(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    VARIANT& argument = last_first[arguments.size() - 1 - i];
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(arguments[i]);
  }
  DISPPARAMS parameters{last_first.data(), nullptr, static_cast<UINT>(last_first.size()), 0};
  VariantInit(&result);
  status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                          &parameters, &result, nullptr, nullptr);
  for (VARIANT& argument : last_first) VariantClear(&argument);
  return status;
}

// The calls of one thread, with as few checks as tell a wrong answer: a
// thread counts one pass per kind of call that always answered right.
void ask_questions(IDispatch* object, const std::string& who) {
  bool addresses_right = true;
  bool spf_right = true;
  for (int i = 0; i < calls_per_thread; ++i) {
    VARIANT result;
    HRESULT status = call(object, L"get_rr_a_comma", {L"www.example.com"}, result);
    addresses_right = addresses_right && status == S_OK && result.vt == VT_BSTR &&
                      text(result.bstrVal) == L"192.0.2.1,192.0.2.2,192.0.2.2";
    VariantClear(&result);
    status = call(object, L"eval_spf", {L"postmaster@example.net", L"192.0.2.10", L"", L"", L""},
                  result);
    spf_right = spf_right && status == S_OK && result.vt == VT_BOOL &&
                result.boolVal == VARIANT_TRUE;
    VariantClear(&result);
  }
  check(addresses_right, who + ": get_rr_a_comma answered right every time");
  check(spf_right, who + ": eval_spf answered right every time");
}


void apartment(int round, int index, std::latch& all_ready) {
  std::string who = "round " + std::to_string(round) + " thread " + std::to_string(index);
  bool apartment_entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  check(apartment_entered, who + ": CoInitializeEx");
  IDispatch* object = nullptr;
  CLSID class_id{};
  if (apartment_entered && SUCCEEDED(CLSIDFromProgID(L"Kalvora.DNSClass", &class_id))) {
    CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                     reinterpret_cast<void**>(&object));
  }
  check(object != nullptr, who + ": an object of its own");
  // Every thread asks its first question at the same moment.
  all_ready.arrive_and_wait();
  if (object != nullptr) {
    ask_questions(object, who);
    object->Release();
  }
  if (apartment_entered) CoUninitialize();
}

}  // namespace

int main() {
  check(GetModuleHandleW(L"iphlpapi.dll") == nullptr, "the host has not loaded iphlpapi.dll");
  for (int round = 1; round <= rounds; ++round) {
    std::latch all_ready(threads_per_round);
    std::vector<std::thread> threads;
    for (int index = 1; index <= threads_per_round; ++index) {
      threads.emplace_back(apartment, round, index, std::ref(all_ready));
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::printf("%d passed, %d failed\n", passed.load(), failed.load());
  return failed == 0 ? 0 : 1;
}
