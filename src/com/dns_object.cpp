#include "com/dns_object.h"

#include <oleauto.h>

#include <array>
#include <new>
#include <string>
#include <vector>

#include "com/com_values.h"
#include "com/method_table.h"
#include "com/server_module.h"

namespace kalvora::com {
namespace {

// The VARIANT borrows the caller's pointer and owns nothing, so it is never cleared. Because it
// points at the caller's own BSTR variable, a write-back through it reaches the caller directly.
VARIANT reference_to(BSTR* text) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BYREF | VT_BSTR;
  value.pbstrVal = text;
  return value;
}

// Serves the one argument that is not text, the range of is_in_range.
VARIANT reference_to(short* number) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BYREF | VT_I2;
  value.piVal = number;
  return value;
}

// A ByVal text: the caller keeps its BSTR.
VARIANT value_of(BSTR text) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

// The take overloads are picked by the type of the caller's out pointer. Each moves the content
// out of the VARIANT without copying, so the caller becomes the owner and the VARIANT must not be
// cleared afterwards. A result of another type yields null here.
HRESULT take(VARIANT& result, BSTR* out) {
  *out = result.vt == VT_BSTR ? result.bstrVal : nullptr;
  return S_OK;
}

// Only an array whose elements are VARIANTs matches; the comparison covers the whole type, not
// just the VT_ARRAY bit.
HRESULT take(VARIANT& result, SAFEARRAY** out) {
  *out = result.vt == (VT_ARRAY | VT_VARIANT) ? result.parray : nullptr;
  return S_OK;
}

HRESULT take(VARIANT& result, VARIANT_BOOL* out) {
  *out = result.vt == VT_BOOL ? result.boolVal : VARIANT_FALSE;
  return S_OK;
}

// A shallow copy is enough, since call_early drops its own VARIANT without clearing it and so
// leaves a single owner.
HRESULT take(VARIANT& result, VARIANT* out) {
  *out = result;
  return S_OK;
}

// Narrows a script's UTF-16 name for find_method. A null or empty name gives empty text, which
// matches no entry of the table.
std::string name_of(const OLECHAR* name) {
  std::string text;
  for (; name != nullptr && *name != 0; ++name) {
    // A name with a character beyond ASCII names no method.
    if (*name > 0x7F) return {};
    // The test above limits the character to 0x7F, so the cast loses nothing.
    text.push_back(static_cast<char>(*name));
  }
  return text;
}

// Reads the type library embedded in this DLL; REGKIND_NONE loads it without touching the
// registry. On success the caller owns one reference to the type info.
HRESULT load_type_info(ITypeInfo** info) {
  ITypeLib* library = nullptr;
  HRESULT status = ::LoadTypeLibEx(module_path().c_str(), REGKIND_NONE, &library);
  if (FAILED(status)) return status;
  status = library->GetTypeInfoOfGuid(IID__DNSClass, info);
  library->Release();
  return status;
}

}  // namespace

// The reference count starts at 1, so whoever creates the object holds a reference and must
// release it, as the class factory does after its QueryInterface.
DnsObject::DnsObject() { object_created(); }

DnsObject::~DnsObject() {
  // Stays null unless GetTypeInfo has loaded it, hence the test.
  if (type_info_ != nullptr) type_info_->Release();
  object_released();
}

HRESULT STDMETHODCALLTYPE DnsObject::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // All three interfaces share one pointer, which also keeps the IUnknown identity that COM
  // compares objects by.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID__DNSClass)) {
    *object = static_cast<_DNSClass*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DnsObject::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE DnsObject::Release() {
  // The new count is kept in a local because the member is gone once the object has deleted
  // itself.
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE DnsObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DnsObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  // Loaded on first request and then kept for the life of the object, so later calls do not open
  // the library again.
  if (type_info_ == nullptr) {
    HRESULT status = load_type_info(&type_info_);
    if (FAILED(status)) return status;
  }
  // The object keeps its own reference for the destructor; this one belongs to the caller.
  type_info_->AddRef();
  *info = type_info_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DnsObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                                   DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  // Every identifier is preset, so names after the first, which are never looked up, still come
  // back as DISPID_UNKNOWN.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  // Scripts spell a method in any letter case.
  auto index = find_method(name_of(names[0]));
  if (!index) return DISP_E_UNKNOWNNAME;
  // Identifiers start at 1 because 0 is DISPID_VALUE, the default member. GetIPAddress, for
  // example, has index 13 and identifier 14.
  ids[0] = static_cast<DISPID>(*index + 1);
  // Arguments are passed by position only.
  return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE DnsObject::Invoke(DISPID id, REFIID iid, LCID, WORD flags,
                                            DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                                            UINT* argument_error) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (id < 1 || static_cast<std::size_t>(id) > methods().size()) return DISP_E_MEMBERNOTFOUND;
  // A script's r = o.m(x) asks for a method call and a property get at
  // once (flags 3); every member here is a method.
  if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
  UINT count = parameters != nullptr ? parameters->cArgs : 0;
  if (parameters != nullptr && parameters->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (count > 0 && parameters->rgvarg == nullptr) return E_INVALIDARG;
  // rgvarg holds the arguments last first.
  std::vector<VARIANT*> given(count);
  for (UINT i = 0; i < count; ++i) given[i] = &parameters->rgvarg[count - 1 - i];
  std::size_t bad_argument = 0;
  HRESULT status = call(static_cast<std::size_t>(id - 1), given, result, &bad_argument);
  if ((status == DISP_E_TYPEMISMATCH || status == DISP_E_OVERFLOW ||
       status == DISP_E_PARAMNOTOPTIONAL) &&
      argument_error != nullptr) {
    *argument_error = static_cast<UINT>(count - 1 - bad_argument);
  }
  return status;
}

HRESULT DnsObject::call(std::size_t index, std::span<VARIANT* const> given, VARIANT* result,
                        std::size_t* bad_argument) {
  const MethodInfo& method = methods()[index];
  if (given.size() > method.arguments.size()) return DISP_E_BADPARAMCOUNT;
  try {
    std::vector<ArgumentValue> values(method.arguments.size());
    for (std::size_t i = 0; i < method.arguments.size(); ++i) {
      const ArgumentInfo& argument = method.arguments[i];
      if (i >= given.size()) {
        if (!argument.optional) return DISP_E_BADPARAMCOUNT;
        values[i] = std::string();
        continue;
      }
      HRESULT status = read_argument(*given[i], argument, values[i]);
      if (FAILED(status)) {
        *bad_argument = i;
        if (status == DISP_E_OVERFLOW || status == DISP_E_PARAMNOTOPTIONAL) return status;
        return DISP_E_TYPEMISMATCH;
      }
    }
    std::vector<ArgumentValue> passed = values;
    MethodResult answer = call_method(object_, index, values);
    for (std::size_t i = 0; i < given.size(); ++i) {
      // Only a variable the method changed is written, so that a
      // GetIPAddress that succeeds leaves serrmsg exactly as it was.
      if (method.arguments[i].written_back && values[i] != passed[i]) {
        HRESULT status = write_back(*given[i], std::get<std::string>(values[i]));
        if (FAILED(status)) return status;
      }
    }
    if (result == nullptr) return S_OK;
    return to_variant(answer, *result);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The index must be the method's place in the method table, and the arguments must come already
// wrapped in declared order. The type of out selects the take overload that unwraps the answer.
template <typename Out, typename... Arguments>
HRESULT DnsObject::call_early(std::size_t index, Out* out, Arguments... arguments) {
  if (out == nullptr) return E_POINTER;
  std::array<VARIANT, sizeof...(Arguments)> given = {arguments...};
  std::array<VARIANT*, sizeof...(Arguments)> pointers{};
  for (std::size_t i = 0; i < given.size(); ++i) pointers[i] = &given[i];
  VARIANT result;
  ::VariantInit(&result);
  // Required by call but not passed on, since a vtable method has no parameter for it.
  std::size_t bad_argument = 0;
  HRESULT status = call(index, pointers, &result, &bad_argument);
  if (FAILED(status)) return status;
  return take(result, out);
}

// The vtable, method by method, in the order of the interface.
HRESULT DnsObject::get_a_records(BSTR* adomain, SAFEARRAY** result) {
  return call_early(0, result, reference_to(adomain));
}
HRESULT DnsObject::get_rr_a_comma(BSTR* adomain, BSTR* result) {
  return call_early(1, result, reference_to(adomain));
}
HRESULT DnsObject::get_rr_mx_comma(BSTR* adomain, BSTR* result) {
  return call_early(2, result, reference_to(adomain));
}
HRESULT DnsObject::get_mxIP_records(BSTR* adomain, SAFEARRAY** result) {
  return call_early(3, result, reference_to(adomain));
}
HRESULT DnsObject::get_mx_records(BSTR* adomain, SAFEARRAY** result) {
  return call_early(4, result, reference_to(adomain));
}
HRESULT DnsObject::get_spf_records(BSTR ms_Domain, BSTR* result) {
  // ByVal methods use value_of, so the callee sees a plain VT_BSTR instead of a reference.
  return call_early(5, result, value_of(ms_Domain));
}
HRESULT DnsObject::get_cid_records(BSTR ms_Domain, BSTR* result) {
  return call_early(6, result, value_of(ms_Domain));
}
HRESULT DnsObject::PTR_Query(BSTR ms_IP, BSTR* result) {
  return call_early(7, result, value_of(ms_IP));
}
HRESULT DnsObject::has_mx(BSTR* domain, VARIANT_BOOL* result) {
  return call_early(8, result, reference_to(domain));
}
HRESULT DnsObject::check_spf(BSTR* spfstring, BSTR* ipnumber, BSTR* domain, BSTR* action,
                             VARIANT_BOOL* result) {
  // All four are passed by reference, yet only domain is marked written_back in the table and can
  // change.
  return call_early(9, result, reference_to(spfstring), reference_to(ipnumber),
                    reference_to(domain), reference_to(action));
}
HRESULT DnsObject::check_cid(BSTR* cidstring, BSTR* ipnumber, BSTR* domain, BSTR* action,
                             VARIANT_BOOL* result) {
  return call_early(10, result, reference_to(cidstring), reference_to(ipnumber),
                    reference_to(domain), reference_to(action));
}
HRESULT DnsObject::lookup_rbl(BSTR* remotehost, BSTR* rdbserver, BSTR* result) {
  return call_early(11, result, reference_to(remotehost), reference_to(rdbserver));
}
HRESULT DnsObject::lookup_rwl(BSTR* remotehost, BSTR* rdbserver, BSTR* result) {
  return call_early(12, result, reference_to(remotehost), reference_to(rdbserver));
}
// A vtable caller that leaves an optional text off passes a null pointer:
// it counts as empty text, and nothing is written back.
HRESULT DnsObject::GetIPAddress(BSTR* sHost, BSTR* serrmsg, BSTR* result) {
  return call_early(13, result, reference_to(sHost), reference_to(serrmsg));
}
HRESULT DnsObject::MX_Query(BSTR ms_Domain, BSTR* result) {
  return call_early(14, result, value_of(ms_Domain));
}
HRESULT DnsObject::get_redirect(BSTR* spfstring, BSTR* result) {
  return call_early(15, result, reference_to(spfstring));
}
HRESULT DnsObject::eval_spf(BSTR* domain, BSTR* ipnumber, BSTR* default_spf, BSTR* alt_spf,
                            BSTR* action, VARIANT_BOOL* result) {
  return call_early(16, result, reference_to(domain), reference_to(ipnumber),
                    reference_to(default_spf), reference_to(alt_spf), reference_to(action));
}
HRESULT DnsObject::eval_cid(BSTR* domain, BSTR* ipnumber, BSTR* default_cid, BSTR* alt_cid,
                            BSTR* action, VARIANT_BOOL* result) {
  return call_early(17, result, reference_to(domain), reference_to(ipnumber),
                    reference_to(default_cid), reference_to(alt_cid), reference_to(action));
}
HRESULT DnsObject::is_in_range(BSTR* ipnumber, BSTR* ipmask, short* range, VARIANT_BOOL* result) {
  // The short pointer selects the VT_I2 overload of reference_to.
  return call_early(18, result, reference_to(ipnumber), reference_to(ipmask), reference_to(range));
}
HRESULT DnsObject::return_IP_array(BSTR* searchtext, VARIANT* result) {
  return call_early(19, result, reference_to(searchtext));
}
HRESULT DnsObject::return_mail_array(BSTR* searchtext, VARIANT* result) {
  return call_early(20, result, reference_to(searchtext));
}
HRESULT DnsObject::return_IP_array_as_string(BSTR* searchtext, BSTR* result) {
  return call_early(21, result, reference_to(searchtext));
}
HRESULT DnsObject::return_mail_array_as_string(BSTR* searchtext, BSTR* result) {
  return call_early(22, result, reference_to(searchtext));
}
HRESULT DnsObject::get_headermail(BSTR* headerblock, BSTR* ValueName, BSTR* result) {
  return call_early(23, result, reference_to(headerblock), reference_to(ValueName));
}
HRESULT DnsObject::get_headerdomain(BSTR* headerblock, BSTR* ValueName, VARIANT* result) {
  return call_early(24, result, reference_to(headerblock), reference_to(ValueName));
}
HRESULT DnsObject::find_first_ip(BSTR* headerstring, BSTR* result) {
  return call_early(25, result, reference_to(headerstring));
}
HRESULT DnsObject::get_responsible_sender(BSTR* headerstring, BSTR* result) {
  return call_early(26, result, reference_to(headerstring));
}
HRESULT DnsObject::eval_header_for_spf(BSTR* headerstring, BSTR* default_spf, BSTR* alt_spf,
                                       BSTR* action, VARIANT_BOOL* result) {
  return call_early(27, result, reference_to(headerstring), reference_to(default_spf),
                    reference_to(alt_spf), reference_to(action));
}
HRESULT DnsObject::reverse_ip(BSTR* ipnummer, BSTR* result) {
  // The last entry of the table: index 28, dispatch identifier 29.
  return call_early(28, result, reference_to(ipnummer));
}

}  // namespace kalvora::com
