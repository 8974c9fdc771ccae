// The COM in-process server: the four DLL entry points, the class factory
// of DNSClass and the registration of the class, its ProgID and its type
// library (embedded in the DLL as resource 1).

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "com/dns_object.h"
#include "com/server_module.h"
#include "kalvora_com.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace kalvora::com {
namespace {

constexpr const wchar_t* prog_id = L"Kalvora.DNSClass";
constexpr const wchar_t* class_name = L"DNSClass";
// The component keeps per-thread state and expects one caller at a time
// on the thread that made an object.
constexpr const wchar_t* threading_model = L"Apartment";
// The width under which the type library is registered: the 32-bit DLL
// and the 64-bit one each have their own. On 64-bit Windows each records
// its class in the registry view of its width, which the other width
// reaches through the view flag.
#ifdef _WIN64
constexpr SYSKIND type_library_width = SYS_WIN64;
constexpr const wchar_t* type_library_width_name = L"win64";
constexpr REGSAM other_width_view = KEY_WOW64_32KEY;
#else
constexpr SYSKIND type_library_width = SYS_WIN32;
constexpr const wchar_t* type_library_width_name = L"win32";
constexpr REGSAM other_width_view = KEY_WOW64_64KEY;
#endif

std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};
std::once_flag module_pinned;

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One factory lives as long as the module; LockServer keeps the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    DnsObject* made = new (std::nothrow) DnsObject();
    if (made == nullptr) return E_OUTOFMEMORY;
    HRESULT status = made->QueryInterface(iid, object);
    made->Release();
    return status;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    change_server_locks(lock ? 1 : -1);
    return S_OK;
  }
};

ClassFactory class_factory;

std::wstring guid_text(REFGUID guid) {
  wchar_t text[40] = {};
  ::StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring class_key() { return L"CLSID\\" + guid_text(CLSID_DNSClass); }

HRESULT set_value(const std::wstring& key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                     nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return HRESULT_FROM_WIN32(status);
}

void delete_tree(const std::wstring& key_path) {
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key_path.c_str());
  ::RegDeleteKeyW(HKEY_CLASSES_ROOT, key_path.c_str());
}

// The path of the DLL of the other width when it is registered too. (On
// 32-bit Windows the flag names this width's own view, so this is asked
// once this width's class is gone.)
std::optional<std::wstring> other_width_dll() {
  HKEY key = nullptr;
  const std::wstring server_key = class_key() + L"\\InprocServer32";
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, server_key.c_str(), 0, KEY_QUERY_VALUE | other_width_view,
                      &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> path;
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size > sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()),
                           &size) == ERROR_SUCCESS) {
      value.resize(std::min(value.find(L'\0'), value.size()));
      if (!value.empty()) path = std::move(value);
    }
  }
  ::RegCloseKey(key);
  return path;
}

std::wstring type_library_width_key() {
  return L"TypeLib\\" + guid_text(LIBID_Kalvora) + L"\\1.0\\0\\" + type_library_width_name;
}

constexpr const wchar_t* event_source_key =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kalvora";

// The event source "Kalvora", whose message table (in this DLL) lets the
// event log show the logged text as it stands.
HRESULT register_event_source(const std::wstring& path) {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, event_source_key, 0, nullptr, 0,
                                     KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(path.c_str()),
                            static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  return HRESULT_FROM_WIN32(status);
}

HRESULT register_class() {
  const std::wstring path = module_path();
  const std::wstring clsid = guid_text(CLSID_DNSClass);
  const std::wstring key = class_key();
  const std::wstring prog_id_key = prog_id;
  struct Entry {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  };
  const Entry entries[] = {
      {prog_id_key, nullptr, class_name},
      {prog_id_key + L"\\CLSID", nullptr, clsid},
      {key, nullptr, class_name},
      {key + L"\\InprocServer32", nullptr, path},
      {key + L"\\InprocServer32", L"ThreadingModel", threading_model},
      {key + L"\\ProgID", nullptr, prog_id},
      {key + L"\\TypeLib", nullptr, guid_text(LIBID_Kalvora)},
      {key + L"\\Version", nullptr, L"1.0"},
  };
  for (const Entry& entry : entries) {
    HRESULT status = set_value(entry.key, entry.name, entry.value);
    if (FAILED(status)) return status;
  }
  HRESULT registered = register_event_source(path);
  if (FAILED(registered)) return registered;
  // Registering the type library also records the interface _DNSClass
  // with the standard marshaller of dual interfaces.
  ITypeLib* library = nullptr;
  HRESULT status = ::LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &library);
  if (SUCCEEDED(status)) library->Release();
  return status;
}

}  // namespace

HMODULE this_module() { return reinterpret_cast<HMODULE>(&__ImageBase); }

std::wstring module_path() {
  // A path may be longer than MAX_PATH; the buffer grows until it fits.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::wstring path(capacity, L'\0');
    DWORD length = ::GetModuleFileNameW(this_module(), path.data(), capacity);
    if (length == 0) return {};
    if (length < capacity) {
      path.resize(length);
      return path;
    }
  }
  return {};
}

void object_created() {
  // The objects leave per-thread state behind whose clean-up at thread
  // exit runs code of this module, so once an object has existed the
  // module stays loaded until the process ends, whatever DllCanUnloadNow
  // later answers.
  std::call_once(module_pinned, [] {
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&object_created), &pinned);
  });
  ++live_objects;
}

void object_released() { --live_objects; }

void change_server_locks(long change) { server_locks += change; }

bool server_unused() { return live_objects == 0 && server_locks == 0; }

}  // namespace kalvora::com

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_DNSClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return kalvora::com::class_factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return kalvora::com::server_unused() ? S_OK : S_FALSE; }

STDAPI DllUnregisterServer() {
  using namespace kalvora::com;
  // What is already gone needs no removing: unregistering twice succeeds.
  delete_tree(class_key());
  // The ProgID, the interface, the type library's key and the event
  // source are one for both widths: while the DLL of the other width stays
  // registered they stay too, only this width's entry of the type library
  // goes, and the event source names the DLL that stays.
  if (auto other = other_width_dll()) {
    delete_tree(type_library_width_key());
    register_event_source(*other);
    return S_OK;
  }
  ::UnRegisterTypeLib(LIBID_Kalvora, 1, 0, LOCALE_NEUTRAL, type_library_width);
  delete_tree(prog_id);
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, event_source_key);
  return S_OK;
}

STDAPI DllRegisterServer() {
  HRESULT status = kalvora::com::register_class();
  if (FAILED(status)) DllUnregisterServer();
  return status;
}
