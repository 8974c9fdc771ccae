/*
 * Describes the methods of DNSClass in one constant table and calls them by index. Each entry
 * joins a method's name, argument list and result type to a small function that unpacks the
 * argument values and calls the real method. A late-bound caller gets an index from find_method,
 * reads the declarations through methods() and passes converted values to call_method. The order
 * of the table is a contract: dispatch identifiers and the fixed indexes of the vtable methods
 * both depend on it, so an entry inserted or moved changes which method they reach.
 */
#include "com/method_table.h"

#include <array>

#include "text/text_rules.h"

namespace kalvora::com {
namespace {

using Arguments = std::vector<ArgumentValue>;

// Returns a reference into the list, so a change made by the method stays visible to the caller of
// call_method. An argument that holds the integer instead makes std::get throw
// std::bad_variant_access.
std::string& text(Arguments& arguments, std::size_t i) { return std::get<std::string>(arguments[i]); }

// The three helpers fix the flags of the usual cases. None of them sets optional, so such
// arguments are required.
ArgumentInfo by_value(const char* name) { return {name, ArgumentType::text, false}; }
// The name alone suffices, as the defaults of ArgumentInfo already say text, by reference, not
// written back.
ArgumentInfo by_reference(const char* name) { return {name}; }
ArgumentInfo written_back(const char* name) { return {name, ArgumentType::text, true, true}; }

// The table keeps only spans over these arrays, so they need static storage. Methods with the same
// parameters share one array.
const std::array adomain = {by_reference("adomain")};
const std::array ms_domain = {by_value("ms_Domain")};
const std::array ms_ip = {by_value("ms_IP")};
const std::array domain = {by_reference("domain")};
// domain is the only one here whose new value goes back to the caller.
const std::array check_spf_arguments = {by_reference("spfstring"), by_reference("ipnumber"),
                                        written_back("domain"), by_reference("action")};
// Kept apart from the check_spf list not just for the first name: domain is not written back here.
const std::array check_cid_arguments = {by_reference("cidstring"), by_reference("ipnumber"),
                                        by_reference("domain"), by_reference("action")};
// Shared by lookup_rbl and lookup_rwl, both of which may change remotehost.
const std::array list_arguments = {written_back("remotehost"), by_reference("rdbserver")};
// The flags after the type are by_reference, written_back and optional. Both arguments may be left
// off, but only from the end: a call with one argument sets sHost and leaves serrmsg as empty
// text.
const std::array get_ip_address_arguments = {
    ArgumentInfo{"sHost", ArgumentType::text, true, false, true},
    ArgumentInfo{"serrmsg", ArgumentType::text, true, true, true}};
const std::array spfstring = {by_reference("spfstring")};
const std::array eval_spf_arguments = {by_reference("domain"), by_reference("ipnumber"),
                                       by_reference("default_spf"), by_reference("alt_spf"),
                                       by_reference("action")};
const std::array eval_cid_arguments = {by_reference("domain"), by_reference("ipnumber"),
                                       by_reference("default_cid"), by_reference("alt_cid"),
                                       by_reference("action")};
// range is the only integer; its value must arrive as std::int16_t, because the entry for
// is_in_range reads it with that type.
const std::array is_in_range_arguments = {by_reference("ipnumber"), by_reference("ipmask"),
                                          ArgumentInfo{"range", ArgumentType::integer}};
const std::array searchtext = {by_reference("searchtext")};
const std::array header_field = {by_reference("headerblock"), by_reference("ValueName")};
const std::array headerstring = {by_reference("headerstring")};
const std::array eval_header_arguments = {by_reference("headerstring"),
                                          by_reference("default_spf"), by_reference("alt_spf"),
                                          by_reference("action")};
const std::array ipnummer = {by_reference("ipnummer")};

using Call = MethodResult (*)(DNSClass&, Arguments&);

// The lambdas in the table capture nothing, which is what lets them convert to the plain function
// pointer stored here.
struct Method {
  MethodInfo info;
  Call call;
};

// The order of the interface; a script's dispatch identifiers follow it.
const std::array<Method, 29> method_table = {{
    {{"get_a_records", adomain, ResultType::array},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_a_records(text(a, 0)); }},
    {{"get_rr_a_comma", adomain, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_rr_a_comma(text(a, 0)); }},
    {{"get_rr_mx_comma", adomain, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_rr_mx_comma(text(a, 0)); }},
    {{"get_mxIP_records", adomain, ResultType::array},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_mxIP_records(text(a, 0)); }},
    {{"get_mx_records", adomain, ResultType::array},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_mx_records(text(a, 0)); }},
    {{"get_spf_records", ms_domain, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_spf_records(text(a, 0)); }},
    {{"get_cid_records", ms_domain, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_cid_records(text(a, 0)); }},
    {{"PTR_Query", ms_ip, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.PTR_Query(text(a, 0)); }},
    {{"has_mx", domain, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.has_mx(text(a, 0)); }},
    {{"check_spf", check_spf_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // The positions must follow check_spf_arguments: domain is item 2, and DnsObject::call
       // looks for its changed value there.
       return o.check_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {{"check_cid", check_cid_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.check_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {{"lookup_rbl", list_arguments, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.lookup_rbl(text(a, 0), text(a, 1)); }},
    {{"lookup_rwl", list_arguments, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.lookup_rwl(text(a, 0), text(a, 1)); }},
    {{"GetIPAddress", get_ip_address_arguments, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // Item 1 is serrmsg, whose text is handed back to the caller's variable if the method
       // changes it.
       return o.GetIPAddress(text(a, 0), text(a, 1));
     }},
    {{"MX_Query", ms_domain, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.MX_Query(text(a, 0)); }},
    {{"get_redirect", spfstring, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_redirect(text(a, 0)); }},
    {{"eval_spf", eval_spf_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.eval_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
     }},
    {{"eval_cid", eval_cid_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.eval_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
     }},
    {{"is_in_range", is_in_range_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // Item 2 bypasses text() because it holds the integer alternative.
       return o.is_in_range(text(a, 0), text(a, 1), std::get<std::int16_t>(a[2]));
     }},
    {{"return_IP_array", searchtext, ResultType::variant},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.return_IP_array(text(a, 0)); }},
    {{"return_mail_array", searchtext, ResultType::variant},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.return_mail_array(text(a, 0)); }},
    {{"return_IP_array_as_string", searchtext, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.return_IP_array_as_string(text(a, 0));
     }},
    {{"return_mail_array_as_string", searchtext, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.return_mail_array_as_string(text(a, 0));
     }},
    {{"get_headermail", header_field, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.get_headermail(text(a, 0), text(a, 1));
     }},
    {{"get_headerdomain", header_field, ResultType::variant},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // The answer is a Variant, as the declared result type says, so the vtable method hands out
       // a whole VARIANT instead of a BSTR.
       return o.get_headerdomain(text(a, 0), text(a, 1));
     }},
    {{"find_first_ip", headerstring, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.find_first_ip(text(a, 0)); }},
    {{"get_responsible_sender", headerstring, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.get_responsible_sender(text(a, 0));
     }},
    {{"eval_header_for_spf", eval_header_arguments, ResultType::boolean},
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.eval_header_for_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {{"reverse_ip", ipnummer, ResultType::text},
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.reverse_ip(text(a, 0)); }},
}};

// Holds the descriptions without the function pointers, so that methods() can return them as one
// contiguous span. It must stay below method_table, since objects in one source file are
// initialised in the order they are defined.
const std::array<MethodInfo, 29> method_infos = [] {
  std::array<MethodInfo, 29> infos{};
  // Copying an entry copies only its pointer and span; the argument arrays are shared with the
  // table.
  for (std::size_t i = 0; i < method_table.size(); ++i) infos[i] = method_table[i].info;
  return infos;
}();

}  // namespace

// The span refers to static data, so callers may keep it without copying.
std::span<const MethodInfo> methods() { return method_infos; }

// A linear search that returns the zero-based index: "ptr_query" gives 7, which GetIDsOfNames
// turns into identifier 8. An unknown or empty name gives nullopt.
std::optional<std::size_t> find_method(std::string_view name) {
  for (std::size_t i = 0; i < method_table.size(); ++i) {
    // Before :: the compiler ignores functions, so text here means the namespace and not the
    // helper above.
    if (text::equal_ignoring_ascii_case(method_table[i].info.name, name)) return i;
  }
  return std::nullopt;
}

MethodResult call_method(DNSClass& object, std::size_t index, Arguments& arguments) {
  // at() throws std::out_of_range for an index beyond 28. The number and types of the arguments
  // are not compared with the declaration, so the caller must fill the list to match it.
  return method_table.at(index).call(object, arguments);
}

}  // namespace kalvora::com
