// The one table of DNSClass's 29 methods that every caller by name reads:
// the COM server's IDispatch and the command-line tool. A new method is one
// row here.

#include <array>

#include "kalvora/methods.h"

namespace kalvora {
namespace {

using Arguments = std::vector<MethodArgumentValue>;
using Type = MethodResultType;

// Gives a reference into the caller's vector, so a method that takes std::string& writes its new
// text right where the caller can read it after the call. The index is not checked, so the vector
// needs one element for each argument of the row, those left out by a script included; an element
// that holds no text makes std::get throw std::bad_variant_access.
std::string& text(Arguments& arguments, std::size_t i) { return std::get<std::string>(arguments[i]); }

// The third field is what sets these apart from the arguments passed by reference; nothing the
// method does to its text comes back.
constexpr MethodArgument by_value(const char* name) {
  return {name, MethodArgumentType::text, false};
}
// Everything but the name is left to MethodArgument's own defaults, so a change to those reaches
// each argument declared this way, and the range of is_in_range too. By reference is not the same
// as written back: that takes the fourth field.
constexpr MethodArgument by_reference(const char* name) { return {name}; }
// For text the method may replace: check_spf puts the domain of an e-mail address into its domain,
// and the list lookups may put an address in place of the host name. The caller by name finds the
// replacement in the argument vector.
constexpr MethodArgument written_back(const char* name) {
  return {name, MethodArgumentType::text, true, true};
}
// A policy or the action of an evaluation: "" when none is given.
constexpr MethodArgument policy(const char* name) {
  return {name, MethodArgumentType::text, true, false, false, true};
}

// These lists stand at namespace scope so that they last as long as the table, and rows with the
// same parameters share one: this one serves five. The position of a name in its list is the index
// that the row's handler passes to text().
constexpr std::array adomain = {by_reference("adomain")};
constexpr std::array ms_domain = {by_value("ms_Domain")};
constexpr std::array ms_ip = {by_value("ms_IP")};
constexpr std::array domain = {by_reference("domain")};
// The domain, at index 2, is the one argument here that comes back changed.
constexpr std::array check_spf_arguments = {by_reference("spfstring"), by_reference("ipnumber"),
                                            written_back("domain"), policy("action")};
// Unlike in check_spf, the domain is only read, so it is not marked as written back.
constexpr std::array check_cid_arguments = {by_reference("cidstring"), by_reference("ipnumber"),
                                            by_reference("domain"), policy("action")};
constexpr std::array list_arguments = {written_back("remotehost"), by_reference("rdbserver")};
// The fifth field lets a caller leave the argument out. Without sHost the question is about this
// machine's own address; serrmsg carries text out of the call, so it is marked as written back as
// well.
constexpr std::array get_ip_address_arguments = {
    MethodArgument{"sHost", MethodArgumentType::text, true, false, true},
    MethodArgument{"serrmsg", MethodArgumentType::text, true, true, true}};
constexpr std::array spfstring = {by_reference("spfstring")};
constexpr std::array eval_spf_arguments = {by_reference("domain"), by_reference("ipnumber"),
                                           policy("default_spf"), policy("alt_spf"),
                                           policy("action")};
constexpr std::array eval_cid_arguments = {by_reference("domain"), by_reference("ipnumber"),
                                           policy("default_cid"), policy("alt_cid"),
                                           policy("action")};
// The range is the only argument in the table that is not text.
constexpr std::array is_in_range_arguments = {by_reference("ipnumber"), by_reference("ipmask"),
                                              MethodArgument{"range", MethodArgumentType::integer}};
constexpr std::array searchtext = {by_reference("searchtext")};
constexpr std::array header_field = {by_reference("headerblock"), by_reference("ValueName")};
constexpr std::array headerstring = {by_reference("headerstring")};
// No domain or address is asked for, as the raw header takes their place. The policies therefore
// sit one place earlier than in eval_spf: default_spf is at index 1 here and at index 2 there.
constexpr std::array eval_header_arguments = {by_reference("headerstring"), policy("default_spf"),
                                              policy("alt_spf"), policy("action")};
constexpr std::array ipnummer = {by_reference("ipnummer")};

// The order of the interface; a script's dispatch identifiers follow it.
const std::array<Method, 29> methods = {{
    {"get_a_records", "the IPv4 addresses of a domain (of its domain for an e-mail address)",
     adomain, Type::array,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_a_records(text(a, 0)); }},
    {"get_rr_a_comma", "get_a_records joined with \",\"", adomain, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_rr_a_comma(text(a, 0)); }},
    {"get_rr_mx_comma", "get_mx_records joined with \",\"", adomain, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_rr_mx_comma(text(a, 0)); }},
    {"get_mxIP_records", "the addresses of a domain's mail exchangers", adomain, Type::array,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_mxIP_records(text(a, 0)); }},
    {"get_mx_records", "a domain's mail exchangers in order of preference", adomain, Type::array,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_mx_records(text(a, 0)); }},
    {"get_spf_records", "a domain's SPF record, in lower case", ms_domain, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_spf_records(text(a, 0)); }},
    {"get_cid_records", "a domain's Caller-ID for E-Mail record (TXT of its \"_ep.\" name)",
     ms_domain, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_cid_records(text(a, 0)); }},
    {"PTR_Query", "the host name of an IPv4 address", ms_ip, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.PTR_Query(text(a, 0)); }},
    {"has_mx", "whether a domain, or its last two labels, has mail exchangers", domain,
     Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.has_mx(text(a, 0)); }},
    {"check_spf", "whether one SPF record allows an address", check_spf_arguments, Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // Each handler names MethodResult as its return type, so that Booleans, texts and arrays
       // all fit one column. The compiler does not compare the result with the Type given in the
       // row; the two have to be kept in step by hand.
       return o.check_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {"check_cid", "whether one Caller-ID record allows an address", check_cid_arguments,
     Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.check_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {"lookup_rbl", "the answer of a DNS block list for a host (\"\" when not listed)",
     list_arguments, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.lookup_rbl(text(a, 0), text(a, 1)); }},
    {"lookup_rwl", "the answer of a DNS allow list for a host (\"\" when not listed)",
     list_arguments, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.lookup_rwl(text(a, 0), text(a, 1)); }},
    {"GetIPAddress", "the address of a host, of this machine without one",
     get_ip_address_arguments, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // The address is the result; the error text goes back only through the second argument.
       return o.GetIPAddress(text(a, 0), text(a, 1));
     }},
    {"MX_Query", "the best mail exchanger of a domain", ms_domain, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.MX_Query(text(a, 0)); }},
    {"get_redirect", "the record that the \"redirect=\" term of an SPF record names", spfstring,
     Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.get_redirect(text(a, 0)); }},
    {"eval_spf",
     "the full SPF verdict for a sender (a domain or an e-mail address) and a connecting address",
     eval_spf_arguments, Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // All five arguments are text, so two indexes swapped by mistake would still compile. They
       // have to follow the order of eval_spf_arguments: domain, address, default, alternative,
       // action.
       return o.eval_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
     }},
    {"eval_cid",
     "the full Caller-ID verdict for a sender domain (not an e-mail address: its <mx/> means the "
     "exchangers of exactly that name) and a connecting address",
     eval_cid_arguments, Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.eval_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
     }},
    {"is_in_range", "whether an address lies in the range ipmask/range", is_in_range_arguments,
     Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.is_in_range(text(a, 0), text(a, 1), std::get<std::int16_t>(a[2]));
     }},
    {"return_IP_array", "the dotted quads in a header text", searchtext, Type::variant,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.return_IP_array(text(a, 0)); }},
    {"return_mail_array", "the e-mail addresses in a header text", searchtext, Type::variant,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.return_mail_array(text(a, 0)); }},
    {"return_IP_array_as_string", "return_IP_array joined with \",\"", searchtext, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.return_IP_array_as_string(text(a, 0));
     }},
    {"return_mail_array_as_string", "return_mail_array joined with \",\"", searchtext, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.return_mail_array_as_string(text(a, 0));
     }},
    {"get_headermail", "the e-mail address of a header field", header_field, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.get_headermail(text(a, 0), text(a, 1));
     }},
    {"get_headerdomain", "the domain of that address", header_field, Type::variant,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       // Declared as a variant where get_headermail gives text, so a caller has to look at what
       // the value holds before using it.
       return o.get_headerdomain(text(a, 0), text(a, 1));
     }},
    {"find_first_ip", "the first address of a header outside the private ranges", headerstring,
     Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.find_first_ip(text(a, 0)); }},
    {"get_responsible_sender",
     "the sender address of a header: the first address found from the first of \"From:\", "
     "\"Sender:\", \"Return-Path:\", \"from:\", \"sender:\", \"return-path:\" (letter case "
     "counts) that gives one, else the first address of the whole header (a Message-ID or a "
     "recipient, too)",
     headerstring, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.get_responsible_sender(text(a, 0));
     }},
    {"eval_header_for_spf", "the SPF verdict for a raw header", eval_header_arguments,
     Type::boolean,
     [](DNSClass& o, Arguments& a) -> MethodResult {
       return o.eval_header_for_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
     }},
    {"reverse_ip", "an address with its four fields in reverse order", ipnummer, Type::text,
     [](DNSClass& o, Arguments& a) -> MethodResult { return o.reverse_ip(text(a, 0)); }},
}};

}  // namespace

// The view stays valid for as long as the program runs its normal course, since the table is
// static. Its size is fixed at 29: a thirtieth row does not compile until the size is raised, and
// a size raised without a row leaves a blank method at the end. A row put in the middle moves the
// index of each row after it, and the dispatch identifiers with them, so a new method belongs at
// the end.
std::span<const Method> dns_class_methods() { return methods; }

}  // namespace kalvora
