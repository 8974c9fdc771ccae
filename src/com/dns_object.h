#pragma once
// One COM object of the class DNSClass: the dual interface _DNSClass over
// one kalvora::DNSClass. Late-bound callers (scripts) come through
// IDispatch::Invoke, written out here rather than left to the type
// library's stock Invoke, which cannot pass the by-reference strings that
// scripts send as VT_BYREF|VT_VARIANT. Early-bound callers use the vtable;
// both roads meet in one argument reader and one call path.
//
// The object is apartment-threaded: one caller at a time, on the thread
// that made it; only the reference count is atomic, as COM asks.

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <cstddef>
#include <span>

#include "kalvora/dns_class.h"
#include "kalvora_com.h"

namespace kalvora::com {

class DnsObject final : public _DNSClass {
 public:
  DnsObject();
  ~DnsObject();
  DnsObject(const DnsObject&) = delete;
  DnsObject& operator=(const DnsObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument_error) override;

  HRESULT STDMETHODCALLTYPE get_a_records(BSTR* adomain, SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE get_rr_a_comma(BSTR* adomain, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_rr_mx_comma(BSTR* adomain, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_mxIP_records(BSTR* adomain, SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE get_mx_records(BSTR* adomain, SAFEARRAY** result) override;
  HRESULT STDMETHODCALLTYPE get_spf_records(BSTR ms_Domain, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_cid_records(BSTR ms_Domain, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE PTR_Query(BSTR ms_IP, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE has_mx(BSTR* domain, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE check_spf(BSTR* spfstring, BSTR* ipnumber, BSTR* domain,
                                      BSTR* action, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE check_cid(BSTR* cidstring, BSTR* ipnumber, BSTR* domain,
                                      BSTR* action, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE lookup_rbl(BSTR* remotehost, BSTR* rdbserver, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE lookup_rwl(BSTR* remotehost, BSTR* rdbserver, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE GetIPAddress(BSTR* sHost, BSTR* serrmsg, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE MX_Query(BSTR ms_Domain, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_redirect(BSTR* spfstring, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE eval_spf(BSTR* domain, BSTR* ipnumber, BSTR* default_spf,
                                     BSTR* alt_spf, BSTR* action, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE eval_cid(BSTR* domain, BSTR* ipnumber, BSTR* default_cid,
                                     BSTR* alt_cid, BSTR* action, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE is_in_range(BSTR* ipnumber, BSTR* ipmask, short* range,
                                        VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE return_IP_array(BSTR* searchtext, VARIANT* result) override;
  HRESULT STDMETHODCALLTYPE return_mail_array(BSTR* searchtext, VARIANT* result) override;
  HRESULT STDMETHODCALLTYPE return_IP_array_as_string(BSTR* searchtext, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE return_mail_array_as_string(BSTR* searchtext, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_headermail(BSTR* headerblock, BSTR* ValueName,
                                           BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_headerdomain(BSTR* headerblock, BSTR* ValueName,
                                             VARIANT* result) override;
  HRESULT STDMETHODCALLTYPE find_first_ip(BSTR* headerstring, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_responsible_sender(BSTR* headerstring, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE eval_header_for_spf(BSTR* headerstring, BSTR* default_spf,
                                                BSTR* alt_spf, BSTR* action,
                                                VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE reverse_ip(BSTR* ipnummer, BSTR* result) override;

 private:
  /// Calls the method at `index` with the caller's arguments in declared
  /// order (fewer when optional ones are left off); `result` may be null.
  /// `bad_argument` receives the position of an argument that cannot be
  /// converted.
  HRESULT call(std::size_t index, std::span<VARIANT* const> given, VARIANT* result,
               std::size_t* bad_argument);

  /// The vtable road: wraps the arguments as VARIANTs and unwraps the result.
  template <typename Out, typename... Arguments>
  HRESULT call_early(std::size_t index, Out* out, Arguments... arguments);

  kalvora::DNSClass object_;
  std::atomic<ULONG> references_{1};
  ITypeInfo* type_info_ = nullptr;
};

}  // namespace kalvora::com
