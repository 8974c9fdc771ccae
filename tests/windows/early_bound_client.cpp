// A C++ host of kalvora.dll, run under Wine by tests/windows/run: the
// vtable half of the dual interface _DNSClass (which scripts never use),
// the type library against the dispatch identifiers, omitted arguments
// through Invoke, and the class factory. Ends with "N passed, M failed" like the VBScript suites.

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kalvora_com.h"

namespace {

// Each check adds to one of two plain counters, and main turns them into the closing line and the
// exit code. main enters a single-threaded apartment, creates one object and hands it in turn to
// the vtable, type library and omitted-argument checks before releasing it. The class factory
// checks come last because they expect DllCanUnloadNow to answer S_OK, which needs that object
// gone. The checks all run on main's thread, so the counters need no lock.
int passed = 0;
int failed = 0;

// A failed check is counted and printed but does not stop the run, so the code after it has to
// cope with a null pointer itself.
void check(bool good, const char* label) {
  if (good) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL %s\n", label);
  }
}

// A null BSTR reads as empty text. SysStringLen gives the stored length, so null characters inside
// the text are kept.
std::wstring text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : L""; }

// The elements of a SAFEARRAY of VARIANT holding BSTR, joined by ",".
std::wstring joined(SAFEARRAY* array) {
  std::wstring all;
  LONG low = 0, high = -1;
  if (array == nullptr || SafeArrayGetLBound(array, 1, &low) != S_OK ||
      SafeArrayGetUBound(array, 1, &high) != S_OK) {
    // This text matches no expected list, so a missing array fails the comparison instead of
    // passing for an empty one.
    return L"(no array)";
  }
  // Both bounds are inclusive. An empty array has its upper bound one below its lower, so the loop
  // is skipped and the result is empty text.
  for (LONG i = low; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    // The element is copied into item, which then owns its own BSTR; the VariantClear at the end
    // of the pass frees that copy, not the array's.
    SafeArrayGetElement(array, &i, &item);
    if (i > low) all += L",";
    all += item.vt == VT_BSTR ? text(item.bstrVal) : L"(not a BSTR)";
    VariantClear(&item);
  }
  return all;
}

// Arguments are passed by pointer and stay the caller's: the BSTRs made here and those returned
// are freed here.
void check_vtable(_DNSClass* dns) {
  BSTR name = SysAllocString(L"www.example.com");
  SAFEARRAY* addresses = nullptr;
  check(dns->get_a_records(&name, &addresses) == S_OK &&
            joined(addresses) == L"192.0.2.1,192.0.2.2,192.0.2.2",
        "get_a_records through the vtable");
  SafeArrayDestroy(addresses);
  SysFreeString(name);

  BSTR record = SysAllocString(L"v=spf1 ip4:192.0.2.0/24 -all");
  BSTR address = SysAllocString(L"192.0.2.5");
  // Goes in as an address and must come back as the part after the @. The call may thus put
  // another BSTR in the variable, which is why it is freed only afterwards, with whatever it then
  // holds.
  BSTR domain = SysAllocString(L"user@spf.example");
  BSTR action = SysAllocString(L"");
  VARIANT_BOOL allowed = VARIANT_FALSE;
  check(dns->check_spf(&record, &address, &domain, &action, &allowed) == S_OK &&
            allowed == VARIANT_TRUE,
        "check_spf through the vtable");
  check(text(domain) == L"spf.example", "check_spf writes the domain back through BSTR*");
  SysFreeString(record);
  SysFreeString(address);
  SysFreeString(domain);
  SysFreeString(action);

  BSTR result = nullptr;
  // On the vtable an omitted argument is a null pointer; check_omitted_arguments makes the same
  // call through Invoke with marker VARIANTs.
  check(dns->GetIPAddress(nullptr, nullptr, &result) == S_OK, "GetIPAddress with both omitted");
  SysFreeString(result);
  BSTR host = SysAllocString(L"no-such-host.invalid");
  // The starting text shows whether the call writes to message: an unknown host must replace it,
  // the dotted quad further down must leave it.
  BSTR message = SysAllocString(L"kept");
  check(dns->GetIPAddress(&host, &message, &result) == S_OK && text(result).empty(),
        "GetIPAddress of an unknown host");
  // rfind from position 0 tests for a prefix only, so whatever follows the error number is not
  // compared.
  check(text(message).rfind(L"Windows Sockets error  11001", 0) == 0,
        "GetIPAddress writes serrmsg back through BSTR*");
  SysFreeString(result);
  SysFreeString(message);
  message = SysAllocString(L"kept");
  SysFreeString(host);
  host = SysAllocString(L"127.0.0.1");
  check(dns->GetIPAddress(&host, &message, &result) == S_OK && text(result) == L"127.0.0.1" &&
            text(message) == L"kept",
        "GetIPAddress of a dotted quad leaves serrmsg");
  SysFreeString(result);
  SysFreeString(host);
  SysFreeString(message);

  BSTR base = SysAllocString(L"192.0.2.0");
  BSTR inside = SysAllocString(L"192.0.2.77");
  short range = 24;
  check(dns->is_in_range(&inside, &base, &range, &allowed) == S_OK && allowed == VARIANT_TRUE,
        "is_in_range through the vtable");
  SysFreeString(base);
  SysFreeString(inside);

  BSTR header = SysAllocString(L"Received: from a ([192.0.2.7])\r\n");
  VARIANT found;
  VariantInit(&found);
  check(dns->return_IP_array(&header, &found) == S_OK && found.vt == (VT_ARRAY | VT_VARIANT) &&
            joined(found.parray) == L"192.0.2.7",
        "return_IP_array gives a VARIANT holding an array of VARIANT");
  // Frees the array and its elements along with the VARIANT, so no SafeArrayDestroy is needed.
  VariantClear(&found);
  SysFreeString(header);

  // A character beyond U+00FF that code page 1252 has (the euro sign, its
  // byte 0x80, which comes back as U+0080), and one it lacks ("?").
  BSTR odd = SysAllocString(L"1.2.3.\x20ac\x4e2d");
  check(dns->reverse_ip(&odd, &result) == S_OK && text(result) == L"\x0080?.3.2.1",
        "text beyond U+00FF crosses by code page 1252");
  SysFreeString(result);
  SysFreeString(odd);
}

// Every method's dispatch identifier from IDispatch matches the type
// library's.
void check_type_library(_DNSClass* dns) {
  ITypeInfo* info = nullptr;
  check(dns->GetTypeInfo(0, 0, &info) == S_OK && info != nullptr, "GetTypeInfo");
  if (info == nullptr) return;
  TYPEATTR* attributes = nullptr;
  int methods = 0;
  if (info->GetTypeAttr(&attributes) == S_OK) {
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
      FUNCDESC* function = nullptr;
      if (info->GetFuncDesc(i, &function) != S_OK) continue;
      BSTR name = nullptr;
      UINT count = 0;
      // With room for one name, GetNames gives the method's own name and leaves out those of its
      // arguments.
      if (info->GetNames(function->memid, &name, 1, &count) == S_OK && count == 1) {
        LPOLESTR names[] = {name};
        DISPID id = DISPID_UNKNOWN;
        // The type information of a dual interface can also list the methods of IUnknown and
        // IDispatch. Their member identifiers lie far above 29, so they are neither counted nor
        // compared.
        if (function->memid >= 1 && function->memid <= 29) {
          ++methods;
          check(dns->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == S_OK && id == function->memid,
                "a method's dispatch identifier matches the type library");
        }
        SysFreeString(name);
      }
      // The description belongs to the ITypeInfo and has to go back through its matching release
      // call, as the TYPEATTR does below, before info itself is released.
      info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
  }
  check(methods == 29, "the type library describes 29 methods");
  info->Release();
}

// VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's marker for an argument left out while its
// place is kept.
VARIANT omitted() {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ERROR;
  value.scode = DISP_E_PARAMNOTFOUND;
  return value;
}

// The returned VARIANT owns its BSTR; invoke clears it once the call is made.
VARIANT text_value(const wchar_t* text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text);
  return value;
}

struct InvokeOutcome {
  HRESULT status;
  // Stays at UINT(-1), which is no argument's place, unless Invoke writes to it.
  UINT argument_error;
};

// Invoke of the method `name` with `arguments` in the order of the call
// (Invoke itself takes them last first).
InvokeOutcome invoke(_DNSClass* dns, const wchar_t* name, std::vector<VARIANT> arguments) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  InvokeOutcome outcome{dns->GetIDsOfNames(IID_NULL, names, 1, 0, &id), UINT(-1)};
  if (FAILED(outcome.status)) return outcome;
  // A shallow copy: both vectors hold the same BSTR pointers. Only arguments is cleared below,
  // since clearing last_first too would free each string twice.
  std::vector<VARIANT> last_first(arguments.rbegin(), arguments.rend());
  DISPPARAMS parameters{last_first.data(), nullptr, static_cast<UINT>(last_first.size()), 0};
  VARIANT result;
  VariantInit(&result);
  outcome.status = dns->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                               &parameters, &result, nullptr, &outcome.argument_error);
  VariantClear(&result);
  for (VARIANT& argument : arguments) VariantClear(&argument);
  return outcome;
}

// The marker of an omitted argument through Invoke: refused for a required
// argument, with the place of the argument in rgvarg; taken as empty text
// for GetIPAddress's optional ones.
void check_omitted_arguments(_DNSClass* dns) {
  struct Case {
    const char* label;
    const wchar_t* method;
    std::vector<VARIANT> arguments;
    HRESULT status;
    // Counts from the last argument, while arguments is in call order: of check_spf's four,
    // spfstring is at 3 and action at 0.
    UINT argument_error;
  };
  Case cases[] = {
      {"check_spf without spfstring", L"check_spf",
       {omitted(), text_value(L"192.0.2.1"), text_value(L"acc.test"), text_value(L"")},
       DISP_E_PARAMNOTOPTIONAL, 3},
      {"check_spf without action", L"check_spf",
       {text_value(L"v=spf1 +all"), text_value(L"192.0.2.1"), text_value(L"acc.test"), omitted()},
       DISP_E_PARAMNOTOPTIONAL, 0},
      {"is_in_range without its Integer", L"is_in_range",
       {text_value(L"192.0.2.1"), text_value(L"192.0.2.0"), omitted()},
       DISP_E_PARAMNOTOPTIONAL, 0},
      {"GetIPAddress with both omitted", L"GetIPAddress", {omitted(), omitted()}, S_OK, UINT(-1)},
      {"GetIPAddress without serrmsg", L"GetIPAddress",
       {text_value(L"127.0.0.1"), omitted()}, S_OK, UINT(-1)},
  };
  for (Case& one : cases) {
    // The call uses up the row's VARIANTs, so a row can run only once and the table cannot be
    // const.
    InvokeOutcome outcome = invoke(dns, one.method, std::move(one.arguments));
    check(outcome.status == one.status, one.label);
    // The place is compared only where a refusal is expected; the UINT(-1) in the accepted rows
    // just fills the field.
    if (FAILED(one.status)) {
      check(outcome.argument_error == one.argument_error,
            (std::string(one.label) + ": the argument's place").c_str());
    }
  }
}

using CanUnloadFunction = HRESULT(STDAPICALLTYPE*)();

// DllCanUnloadNow of the loaded kalvora.dll.
HRESULT can_unload_now() {
  // GetModuleHandleW does not raise the module's load count, so asking does not itself keep the
  // DLL loaded. If the module or the export is not found, the E_FAIL below equals neither answer
  // the checks expect.
  HMODULE module = GetModuleHandleW(L"kalvora.dll");
  FARPROC address = module != nullptr ? GetProcAddress(module, "DllCanUnloadNow") : nullptr;
  if (address == nullptr) return E_FAIL;
  return reinterpret_cast<CanUnloadFunction>(reinterpret_cast<void (*)()>(address))();
}

void check_class_factory() {
  IClassFactory* factory = nullptr;
  check(CoGetClassObject(CLSID_DNSClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(&factory)) == S_OK,
        "the class factory");
  if (factory == nullptr) return;
  // The factory pointer is held here, yet S_OK is expected: a factory alone does not count as an
  // object or a lock.
  check(can_unload_now() == S_OK, "DllCanUnloadNow without objects or locks");
  check(factory->LockServer(TRUE) == S_OK, "LockServer");
  check(can_unload_now() == S_FALSE, "DllCanUnloadNow with a lock");
  check(factory->LockServer(FALSE) == S_OK, "LockServer to unlock");
  check(can_unload_now() == S_OK, "DllCanUnloadNow after the unlock");
  // Any non-null outer object would do, as the factory must refuse aggregation; the factory itself
  // is at hand.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  IUnknown* made = nullptr;
  check(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&made)) ==
            CLASS_E_NOAGGREGATION,
        "no aggregation");
  check(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&made)) ==
            E_NOINTERFACE,
        "an interface the object lacks");
  factory->Release();
}

}  // namespace

int main() {
  // Exit code 2 tells a failed start from failed checks, which give 1.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  _DNSClass* dns = nullptr;
  check(CoCreateInstance(CLSID_DNSClass, nullptr, CLSCTX_INPROC_SERVER, IID__DNSClass,
                         reinterpret_cast<void**>(&dns)) == S_OK,
        "CoCreateInstance of Kalvora.DNSClass");
  if (dns != nullptr) {
    // Must run before the Release below; afterwards check_class_factory expects S_OK from the same
    // question.
    check(can_unload_now() == S_FALSE, "DllCanUnloadNow while an object lives");
    check_vtable(dns);
    check_type_library(dns);
    check_omitted_arguments(dns);
    dns->Release();
  }
  check_class_factory();
  CoUninitialize();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
