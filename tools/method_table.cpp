/*
 * Lets DNSClass methods be called by name with a vector of arguments. build_table() pairs a name
 * and its argument descriptions with a function that unpacks the vector, calls the method and
 * returns a Result; method_table() builds the rows once and hands out a view of them.
 * find_method() wants the exact name, nearest_method() offers a near one for a mistyped name, and
 * signature() prints how a row is called. The invokers index the vector without counting it, so a
 * caller must first hold the arguments against the row's required and full number.
 */
#include "method_table.h"

#include <algorithm>

#include "text/text_rules.h"

namespace kalvora::cli {

namespace {

using Args = std::vector<Argument>;

// Returns a reference into the vector, not a copy, so a method that writes to an inout argument
// changes the caller's element. The index is not checked, and std::get throws
// std::bad_variant_access when the element holds an integer.
std::string& text(Args& args, std::size_t index) { return std::get<std::string>(args[index]); }

// Needs an element that already holds an std::int16_t; a number given as text is not converted
// here, and std::get throws on it.
std::int16_t integer(Args& args, std::size_t index) { return std::get<std::int16_t>(args[index]); }

ArgumentInfo in(std::string_view name) { return {name, ArgumentType::Text, false}; }

ArgumentInfo inout(std::string_view name) { return {name, ArgumentType::Text, true}; }

ArgumentInfo integer_in(std::string_view name) { return {name, ArgumentType::Integer, false}; }

// For the methods that answer with a Variant. Anything that is neither a string nor an array, an
// empty one for instance, becomes std::monostate.
Result from_variant(const Variant& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_array()) return value.as_array();
  return std::monostate{};
}

// A method whose arguments are all required.
MethodInfo method(std::string_view name, std::string_view description,
                  std::vector<ArgumentInfo> arguments, Invoker invoke) {
  // Taken before the move below, which hands the vector's contents to the new row.
  std::size_t count = arguments.size();
  return {name, description, std::move(arguments), count, invoke};
}

// The policies and the action at the end of an evaluation may be left out on
// the command line; they count as "", as the component's optional arguments
// do. The invoker then gets the arguments filled up to their full number.
MethodInfo with_trailing_defaults(MethodInfo info, std::size_t required) {
  // Only the count changes, so the optional arguments have to be the last ones. It must not exceed
  // the number of arguments, and the invoker has to call filled() with that full number.
  info.required_count = required;
  return info;
}

// Adds empty texts at the end and never shortens, so the optional arguments must be of type Text.
// Growing may move the elements, so it has to run before text() takes references to them. The
// caller's vector grows too.
Args& filled(Args& args, std::size_t count) {
  if (args.size() < count) args.resize(count, std::string());
  return args;
}

// Takes the row by value and hands it back marked, so that it can wrap a method() call inside the
// table's initializer list.
MethodInfo address_list(MethodInfo info) {
  info.address_list = true;
  return info;
}

// The number of arguments picks the overload, so this row does not use filled(): an added "" would
// ask for a host with an empty name where no argument asks for this machine. Only the call with
// two arguments has a place for serrmsg.
Result get_ip_address(DNSClass& dns, Args& a) {
  switch (a.size()) {
    case 0:
      return dns.GetIPAddress();
    case 1:
      return dns.GetIPAddress(text(a, 0));
    default:
      return dns.GetIPAddress(text(a, 0), text(a, 1));
  }
}

// The order of the rows matters to nearest_method(), which keeps the earlier of two equally near
// names. In each row the argument list and the indexes in the invoker must agree: an argument
// declared with integer_in() is read with integer(), the others with text().
std::vector<MethodInfo> build_table() {
  std::vector<MethodInfo> table = {
      address_list(method(
          "get_a_records", "the IPv4 addresses of a domain (of its domain for an e-mail address)",
          {in("adomain")},
          [](DNSClass& d, Args& a) -> Result { return d.get_a_records(text(a, 0)); })),
      method("get_rr_a_comma", "get_a_records joined with \",\"", {in("adomain")},
             [](DNSClass& d, Args& a) -> Result { return d.get_rr_a_comma(text(a, 0)); }),
      method("get_rr_mx_comma", "get_mx_records joined with \",\"", {in("adomain")},
             [](DNSClass& d, Args& a) -> Result { return d.get_rr_mx_comma(text(a, 0)); }),
      address_list(
          method("get_mxIP_records", "the addresses of a domain's mail exchangers",
                 {in("adomain")},
                 [](DNSClass& d, Args& a) -> Result { return d.get_mxIP_records(text(a, 0)); })),
      address_list(
          method("get_mx_records", "a domain's mail exchangers in order of preference",
                 {in("adomain")},
                 [](DNSClass& d, Args& a) -> Result { return d.get_mx_records(text(a, 0)); })),
      method("get_spf_records", "a domain's SPF record, in lower case", {in("ms_Domain")},
             [](DNSClass& d, Args& a) -> Result { return d.get_spf_records(text(a, 0)); }),
      method("get_cid_records", "a domain's Caller-ID for E-Mail record (TXT of its \"_ep.\" name)",
             {in("ms_Domain")},
             [](DNSClass& d, Args& a) -> Result { return d.get_cid_records(text(a, 0)); }),
      method("PTR_Query", "the host name of an IPv4 address", {in("ms_IP")},
             [](DNSClass& d, Args& a) -> Result { return d.PTR_Query(text(a, 0)); }),
      method("has_mx", "whether a domain, or its last two labels, has mail exchangers",
             {in("domain")}, [](DNSClass& d, Args& a) -> Result { return d.has_mx(text(a, 0)); }),
      with_trailing_defaults(
          method("check_spf", "whether one SPF record allows an address",
                 {in("spfstring"), in("ipnumber"), inout("domain"), in("action")},
                 [](DNSClass& d, Args& a) -> Result {
                   // Three arguments are required and the call reads four, so an omitted action is
                   // passed as "". Without this line, text(a, 3) would read past the end of the
                   // vector.
                   filled(a, 4);
                   return d.check_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
                 }),
          3),
      with_trailing_defaults(
          method("check_cid", "whether one Caller-ID record allows an address",
                 {in("cidstring"), in("ipnumber"), in("domain"), in("action")},
                 [](DNSClass& d, Args& a) -> Result {
                   filled(a, 4);
                   return d.check_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
                 }),
          3),
      method("lookup_rbl", "the answer of a DNS block list for a host (\"\" when not listed)",
             {inout("remotehost"), in("rdbserver")},
             [](DNSClass& d, Args& a) -> Result { return d.lookup_rbl(text(a, 0), text(a, 1)); }),
      method("lookup_rwl", "the answer of a DNS allow list for a host (\"\" when not listed)",
             {inout("remotehost"), in("rdbserver")},
             [](DNSClass& d, Args& a) -> Result { return d.lookup_rwl(text(a, 0), text(a, 1)); }),
      {"GetIPAddress",
       "the address of a host, of this machine without one",
       {in("sHost"), inout("serrmsg")},
       0,
       get_ip_address},
      method("MX_Query", "the best mail exchanger of a domain", {in("ms_Domain")},
             [](DNSClass& d, Args& a) -> Result { return d.MX_Query(text(a, 0)); }),
      method("get_redirect", "the record that the \"redirect=\" term of an SPF record names",
             {in("spfstring")},
             [](DNSClass& d, Args& a) -> Result { return d.get_redirect(text(a, 0)); }),
      with_trailing_defaults(
          method("eval_spf",
                 "the full SPF verdict for a sender (a domain or an e-mail address) and a "
                 "connecting address",
                 {in("domain"), in("ipnumber"), in("default_spf"), in("alt_spf"), in("action")},
                 [](DNSClass& d, Args& a) -> Result {
                   // With only domain and ipnumber given, this adds three empty texts: both
                   // policies and the action.
                   filled(a, 5);
                   return d.eval_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
                 }),
          2),
      with_trailing_defaults(
          method("eval_cid",
                 "the full Caller-ID verdict for a sender domain (not an e-mail address: its "
                 "<mx/> means the exchangers of exactly that name) and a connecting address",
                 {in("domain"), in("ipnumber"), in("default_cid"), in("alt_cid"), in("action")},
                 [](DNSClass& d, Args& a) -> Result {
                   filled(a, 5);
                   return d.eval_cid(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
                 }),
          2),
      method("is_in_range", "whether an address lies in the range ipmask/range",
             {in("ipnumber"), in("ipmask"), integer_in("range")},
             [](DNSClass& d, Args& a) -> Result {
               // The one row with an integer argument; range must arrive as an std::int16_t at
               // index 2.
               return d.is_in_range(text(a, 0), text(a, 1), integer(a, 2));
             }),
      method("return_IP_array", "the dotted quads in a header text", {in("searchtext")},
             [](DNSClass& d, Args& a) { return from_variant(d.return_IP_array(text(a, 0))); }),
      method("return_mail_array", "the e-mail addresses in a header text", {in("searchtext")},
             [](DNSClass& d, Args& a) { return from_variant(d.return_mail_array(text(a, 0))); }),
      method(
          "return_IP_array_as_string", "return_IP_array joined with \",\"", {in("searchtext")},
          [](DNSClass& d, Args& a) -> Result { return d.return_IP_array_as_string(text(a, 0)); }),
      method(
          "return_mail_array_as_string", "return_mail_array joined with \",\"", {in("searchtext")},
          [](DNSClass& d, Args& a) -> Result { return d.return_mail_array_as_string(text(a, 0)); }),
      method(
          "get_headermail", "the e-mail address of a header field",
          {in("headerblock"), in("ValueName")},
          [](DNSClass& d, Args& a) -> Result { return d.get_headermail(text(a, 0), text(a, 1)); }),
      method("get_headerdomain", "the domain of that address", {in("headerblock"), in("ValueName")},
             [](DNSClass& d, Args& a) {
               // This method answers with a Variant, so from_variant() chooses the Result at run
               // time. The lambda needs no return type of its own, as from_variant() already
               // returns Result.
               return from_variant(d.get_headerdomain(text(a, 0), text(a, 1)));
             }),
      method("find_first_ip", "the first address of a header outside the private ranges",
             {in("headerstring")},
             [](DNSClass& d, Args& a) -> Result { return d.find_first_ip(text(a, 0)); }),
      method("get_responsible_sender",
             "the sender address of a header: the first address found from the first of "
             "\"From:\", \"Sender:\", \"Return-Path:\", \"from:\", \"sender:\", "
             "\"return-path:\" (letter case counts) that gives one, else the first address of "
             "the whole header (a Message-ID or a recipient, too)",
             {in("headerstring")},
             [](DNSClass& d, Args& a) -> Result { return d.get_responsible_sender(text(a, 0)); }),
      with_trailing_defaults(
          method("eval_header_for_spf", "the SPF verdict for a raw header",
                 {in("headerstring"), in("default_spf"), in("alt_spf"), in("action")},
                 [](DNSClass& d, Args& a) -> Result {
                   // The header alone is enough; a call with one argument gets three empty texts.
                   filled(a, 4);
                   return d.eval_header_for_spf(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
                 }),
          1),
      method("reverse_ip", "an address with its four fields in reverse order", {in("ipnummer")},
             [](DNSClass& d, Args& a) -> Result { return d.reverse_ip(text(a, 0)); }),
  };
  return table;
}

// The marks follow the name in a fixed order: "range:integer" for an integer, "remotehost:inout"
// for a text that is written back.
std::string argument_label(const ArgumentInfo& argument) {
  std::string label(argument.name);
  if (argument.type == ArgumentType::Integer) label += ":integer";
  if (argument.written_back) label += ":inout";
  return label;
}

}  // namespace

std::span<const MethodInfo> method_table() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialization safe between threads. The vector is const, so spans and row pointers handed out
  // stay valid.
  static const std::vector<MethodInfo> table = build_table();
  return table;
}

// Letter case counts here: "ptr_query" finds nothing, although nearest_method() gives PTR_Query
// for it at distance 0.
const MethodInfo* find_method(std::string_view name) {
  auto table = method_table();
  auto found =
      std::find_if(table.begin(), table.end(), [&](const MethodInfo& m) { return m.name == name; });
  return found == table.end() ? nullptr : &*found;
}

namespace {

// Letters to change, add or remove to turn one name into the other, with
// letter case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough. After round i, row[j] holds the cost of turning the
  // first i letters of `a` into the first j letters of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  // Before any letter of `a` is used, reaching j letters of `b` takes j additions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the old value to the upper left, which the next line overwrites.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      bool same = text::lower_ascii(a[i - 1]) == text::lower_ascii(b[j - 1]);
      // The three choices are dropping a letter of `a`, adding a letter of `b`, and keeping or
      // changing one. Two swapped neighbours cost 2, so "has_xm" is 2 away from "has_mx".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      // row[j] is already overwritten, so its old value, saved in `above`, serves as the diagonal
      // of the next column.
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const MethodInfo* nearest_method(std::string_view name) {
  // A method name is typed, not guessed: a bounded input keeps the work
  // small, and beyond a third of the name's letters it was no typing slip.
  constexpr std::size_t longest_considered = 64;
  if (name.empty() || name.size() > longest_considered) return nullptr;
  const MethodInfo* nearest = nullptr;
  // One more than the largest distance accepted, as the test below is strict. Six letters give 3,
  // so up to 2 changes pass; 22 letters give 8, so up to 7 pass.
  std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const MethodInfo& method : method_table()) {
    std::size_t distance = edit_distance(name, method.name);
    // A tie keeps the earlier row: "lookup_rl" is one letter from both lookup_rbl and lookup_rwl,
    // and gives lookup_rbl.
    if (distance < best) {
      best = distance;
      // The loop variable is a reference, so this points into the static table and outlives the
      // loop.
      nearest = &method;
    }
  }
  return nearest;
}

// Optional arguments are nested, because one can be given only when those before it are: "eval_spf
// domain ipnumber [default_spf [alt_spf [action]]]".
std::string signature(const MethodInfo& method) {
  std::string line(method.name);
  std::size_t open_brackets = 0;
  for (std::size_t i = 0; i < method.arguments.size(); ++i) {
    line += ' ';
    if (i >= method.required_count) {
      line += '[';
      ++open_brackets;
    }
    line += argument_label(method.arguments[i]);
  }
  // Closes every bracket at the end of the line; with no optional argument the count is 0 and
  // nothing is added.
  line.append(open_brackets, ']');
  return line;
}

}  // namespace kalvora::cli
