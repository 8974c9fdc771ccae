/*
 * Carries values between COM VARIANTs and the C++ types of the methods. On the way in,
 * read_argument follows references to the real value and converts it to a string or a 16-bit
 * integer; on the way out, to_variant builds the answer and write_back replaces a by-reference
 * argument. Texts change between BSTR and single-byte strings through text_of and new_bstr. New
 * BSTRs and arrays pass to the variable that receives them, and COM failures come back as an
 * HRESULT.
 */
#include "com/com_values.h"

#include <oleauto.h>

#include "com/single_byte_text.h"

namespace kalvora::com {
namespace {

// The variable a VT_BYREF|VT_VARIANT argument points at, followed through
// the few references a host may stack; null for an argument that refers to
// no VARIANT (a plain value, or a VT_BYREF of another type).
VARIANT* referenced_variable(const VARIANT& given) {
  const VARIANT* value = &given;
  // Stops after four steps, so references that form a loop still end. If given points at A, A at
  // B, and B holds a text, two steps reach B; with no step taken the result is null.
  for (int depth = 0; depth < 4 && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal; ++depth) {
    value = value->pvarVal;
  }
  return value == &given ? nullptr : const_cast<VARIANT*>(value);
}

const VARIANT& referenced(const VARIANT& given) {
  const VARIANT* variable = referenced_variable(given);
  return variable != nullptr ? *variable : given;
}

bool is_missing(const VARIANT& value) {
  return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND;
}

// VariantChangeType does not change its source; its declaration is older
// than const.
VARIANTARG* source_of(const VARIANT& value) { return const_cast<VARIANTARG*>(&value); }

HRESULT read_text(const VARIANT& value, std::string& text) {
  if (value.vt == VT_BSTR) {
    text = text_of(value.bstrVal);
    return S_OK;
  }
  if (value.vt == (VT_BYREF | VT_BSTR)) {
    text = text_of(value.pbstrVal != nullptr ? *value.pbstrVal : nullptr);
    return S_OK;
  }
  VARIANT converted;
  ::VariantInit(&converted);
  // Lets COM turn numbers and other types into text; a type it cannot convert gives a failing
  // status, and text stays as it was.
  HRESULT status = ::VariantChangeType(&converted, source_of(value), 0, VT_BSTR);
  if (SUCCEEDED(status)) text = text_of(converted.bstrVal);
  ::VariantClear(&converted);
  return status;
}

HRESULT read_integer(const VARIANT& value, std::int16_t& number) {
  VARIANT converted;
  ::VariantInit(&converted);
  // VT_I2 holds -32768 to 32767, so 40000 fails with an overflow status instead of being cut down.
  HRESULT status = ::VariantChangeType(&converted, source_of(value), 0, VT_I2);
  if (SUCCEEDED(status)) number = converted.iVal;
  ::VariantClear(&converted);
  return status;
}

HRESULT to_array(const StringArray& items, VARIANT& out) {
  SAFEARRAY* array = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    VARIANT item;
    ::VariantInit(&item);
    item.vt = VT_BSTR;
    item.bstrVal = new_bstr(items[static_cast<std::size_t>(i)]);
    // SafeArrayPutElement stores a copy of the VARIANT.
    HRESULT status = item.bstrVal != nullptr ? ::SafeArrayPutElement(array, &i, &item)
                                             : E_OUTOFMEMORY;
    ::VariantClear(&item);
    // Destroying the array also clears the elements stored so far. out is set after the loop, so a
    // failure leaves it untouched.
    if (FAILED(status)) {
      ::SafeArrayDestroy(array);
      return status;
    }
  }
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = array;
  return S_OK;
}

HRESULT to_text_variant(const std::string& text, VARIANT& out) {
  BSTR value = new_bstr(text);
  if (value == nullptr) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  out.bstrVal = value;
  return S_OK;
}

}  // namespace

std::string text_of(BSTR text) {
  if (text == nullptr) return {};
  // The length comes from the BSTR itself, so a zero character inside does not end the text early.
  return to_single_byte({reinterpret_cast<const char16_t*>(text), ::SysStringLen(text)});
}

BSTR new_bstr(const std::string& text) {
  std::u16string units = from_single_byte(text);
  return ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()),
                             static_cast<UINT>(units.size()));
}

HRESULT read_argument(const VARIANT& given, const ArgumentInfo& info, ArgumentValue& value) {
  const VARIANT& source = referenced(given);
  // A script that leaves a place empty, as in o.m(, x), passes the marker
  // of an omitted argument; only an optional one may be left out so.
  if (is_missing(source) && !info.optional) return DISP_E_PARAMNOTOPTIONAL;
  if (info.type == ArgumentType::integer) {
    std::int16_t number = 0;
    HRESULT status = is_missing(source) ? S_OK : read_integer(source, number);
    // An omitted optional integer is 0, an omitted text empty. value is set on failure as well, so
    // the status decides whether it counts.
    value = number;
    return status;
  }
  std::string text;
  HRESULT status = is_missing(source) ? S_OK : read_text(source, text);
  value = std::move(text);
  return status;
}

HRESULT write_back(VARIANT& given, const std::string& text) {
  if (given.vt == (VT_BYREF | VT_BSTR)) {
    if (given.pbstrVal == nullptr) return S_OK;
    // Allocated before the old string is freed, so running out of memory leaves the caller's
    // variable as it was.
    BSTR value = new_bstr(text);
    if (value == nullptr) return E_OUTOFMEMORY;
    ::SysFreeString(*given.pbstrVal);
    *given.pbstrVal = value;
    return S_OK;
  }
  VARIANT* variable = referenced_variable(given);
  // A plain value has no variable to write to, which counts as success.
  if (variable == nullptr) return S_OK;
  if (variable->vt == (VT_BYREF | VT_BSTR)) return write_back(*variable, text);
  BSTR value = new_bstr(text);
  if (value == nullptr) return E_OUTOFMEMORY;
  ::VariantClear(variable);
  variable->vt = VT_BSTR;
  variable->bstrVal = value;
  return S_OK;
}

HRESULT to_variant(const MethodResult& result, VARIANT& out) {
  ::VariantInit(&out);
  if (const auto* text = std::get_if<std::string>(&result)) return to_text_variant(*text, out);
  if (const auto* items = std::get_if<StringArray>(&result)) return to_array(*items, out);
  if (const auto* truth = std::get_if<bool>(&result)) {
    out.vt = VT_BOOL;
    out.boolVal = *truth ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  const Variant& variant = std::get<Variant>(result);
  if (variant.is_string()) return to_text_variant(variant.as_string(), out);
  if (variant.is_array()) return to_array(variant.as_array(), out);
  // An empty Variant leaves out as VT_EMPTY, as VariantInit set it.
  return S_OK;
}

}  // namespace kalvora::com
