#pragma once
// Values crossing the COM boundary: BSTR text, the VARIANT arguments a
// late-bound caller passes (plain values, or VT_BYREF references to its
// variables) and the VARIANT results (arrays as SAFEARRAY of VARIANT
// holding BSTR: scripts cannot index an array of plain BSTR).

#include <oaidl.h>

#include <string>

#include "com/method_table.h"

namespace kalvora::com {

/// The single-byte text of a BSTR (null counts as "").
std::string text_of(BSTR text);

/// A new BSTR of single-byte text; null when memory ran out.
BSTR new_bstr(const std::string& text);

/// The argument `given` converted to `type`: `value` receives it. A
/// missing optional argument (VT_ERROR DISP_E_PARAMNOTFOUND) is "";
/// a missing one that is not optional is DISP_E_PARAMNOTOPTIONAL.
/// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it cannot be converted.
HRESULT read_argument(const VARIANT& given, const ArgumentInfo& info, ArgumentValue& value);

/// Writes `text` back into the caller's variable when `given` refers to
/// one (VT_BYREF of a VARIANT or of a BSTR). A value passed as a literal
/// has no variable: the method ran on a private copy and nothing is written.
HRESULT write_back(VARIANT& given, const std::string& text);

/// The VARIANT of a method's result: VT_BSTR, VT_BOOL, VT_EMPTY or
/// VT_ARRAY|VT_VARIANT.
HRESULT to_variant(const MethodResult& result, VARIANT& out);

}  // namespace kalvora::com
