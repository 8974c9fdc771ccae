// The shared answer table (method_answers.tsv) through the method table
// that the COM server's IDispatch uses: every method called by name with
// its arguments as values, against the DNS lab. tests/windows/run plays the
// same table through kalvora.dll under Wine.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "com/method_table.h"
#include "integration/lab.h"

namespace kalvora::com {
namespace {

// Plays a tab-separated table of calls through find_method and call_method, and holds the method
// table against the IDL file. read_table turns each line into a case: a method, its arguments, the
// answer after "=>" and the texts some arguments should hold afterwards. The first test runs the
// cases against the DNS lab and writes each result in the table's notation, so that answers of
// different types compare as text. The other tests do without the lab and check the table's
// coverage, the lookup of names, the order and marks of the rows, and which arguments are written
// back.
struct AnswerCase {
  int line = 0;
  std::string method;
  std::vector<std::string> arguments;
  std::string expected;
  // Argument number (from 1) and the text its variable holds afterwards.
  std::vector<std::pair<std::size_t, std::string>> after;
};

// A backslash before r, n or t gives the control character; before any other character it gives
// that character, so a doubled backslash is one. A lone backslash at the end is kept.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      text.push_back(field[i]);
      continue;
    }
    char code = field[++i];
    text.push_back(code == 'r' ? '\r' : code == 'n' ? '\n' : code == 't' ? '\t' : code);
  }
  return text;
}

std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  // getline yields nothing after a final tab, so the empty last field is added here. Without it a
  // line ending in an empty answer would come out one field short.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::vector<AnswerCase> read_table() {
  std::ifstream file(KALVORA_TEST_DATA_DIR "/method_answers.tsv");
  std::vector<AnswerCase> cases;
  std::string line;
  // Skipped blank and comment lines are counted too, so the number kept in a case is the line's
  // place in the file.
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields = tab_fields(line);
    AnswerCase c;
    c.line = number;
    c.method = fields.at(0);
    std::size_t i = 1;
    // The marker is looked for in the raw field, before any unescaping. The index is left on it
    // for the steps below.
    for (; i < fields.size() && fields[i] != "=>"; ++i) c.arguments.push_back(unescaped(fields[i]));
    // On a line with no "=>" or nothing after it, at throws, so a malformed line ends the test
    // instead of being passed over.
    c.expected = unescaped(fields.at(i + 1));
    for (i += 2; i < fields.size(); ++i) {
      // Only the first "=" splits the field, so the text may hold more of them. The number starts
      // after a six-character prefix: with "=" at offset 7, one digit is read.
      std::size_t equals = fields[i].find('=');
      c.after.emplace_back(std::stoul(fields[i].substr(6, equals - 6)),
                           unescaped(fields[i].substr(equals + 1)));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// The count tells an empty array, "array[0]:", from one holding a single empty string,
// "array[1]:".
std::string described(const StringArray& items) {
  std::string text = "array[" + std::to_string(items.size()) + "]:";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
  return text;
}

// The notation of the table, as the VBScript runner writes it too.
std::string described(const MethodResult& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return "text:" + *text;
  if (const auto* items = std::get_if<StringArray>(&result)) return described(*items);
  if (const auto* truth = std::get_if<bool>(&result)) return *truth ? "bool:True" : "bool:False";
  // Only a Variant is left at this point. Its text or array is written just like a plain one, so
  // the table does not tell the two apart.
  const Variant& variant = std::get<Variant>(result);
  if (variant.is_string()) return "text:" + variant.as_string();
  if (variant.is_array()) return described(variant.as_array());
  return "empty";
}

// For an integer the text after the first ":" is read. Without a colon, find gives npos, npos + 1
// wraps to 0 and the whole text is read. stoi throws on empty text, so a table line cannot leave
// an integer argument out.
ArgumentValue argument_value(const std::string& text, const ArgumentInfo& info) {
  if (info.type == ArgumentType::integer) {
    return static_cast<std::int16_t>(std::stoi(text.substr(text.find(':') + 1)));
  }
  return text;
}

TEST(MethodAnswers, EveryLineOfTheSharedTableGivesItsAnswer) {
  KALVORA_NEEDS_LAB();
  std::vector<AnswerCase> cases = read_table();
  // A table file that cannot be opened gives no cases, and the test would otherwise pass having
  // checked nothing.
  ASSERT_FALSE(cases.empty());
  lab::on_thread_using(lab::unbound(), [&] {
    for (const AnswerCase& c : cases) {
      SCOPED_TRACE("method_answers.tsv line " + std::to_string(c.line) + ": " + c.method);
      auto index = find_method(c.method);
      // A failed ASSERT returns from the lambda, so the remaining cases are not run.
      ASSERT_TRUE(index.has_value());
      const MethodInfo& method = methods()[*index];
      ASSERT_LE(c.arguments.size(), method.arguments.size());
      std::vector<ArgumentValue> values;
      // Goes by the method's own argument count, so arguments missing from the end of the line are
      // passed as empty text.
      for (std::size_t i = 0; i < method.arguments.size(); ++i) {
        values.push_back(argument_value(i < c.arguments.size() ? c.arguments[i] : "",
                                        method.arguments[i]));
      }
      // A fresh object per case: no memo of an earlier case answers.
      DNSClass object;
      EXPECT_EQ(described(call_method(object, *index, values)), c.expected);
      // Written-back texts are read from values, the same vector the call was given. Table numbers
      // start at 1, hence the minus one; std::get throws if the argument is an integer.
      for (const auto& [number, text] : c.after) {
        EXPECT_EQ(std::get<std::string>(values.at(number - 1)), text) << "argument " << number;
      }
    }
  });
}

// Covers one direction only: a table line naming an unknown method is caught by the test above.
TEST(MethodAnswers, TheTableCallsEveryMethod) {
  std::set<std::string> called;
  for (const AnswerCase& c : read_table()) called.insert(c.method);
  for (const MethodInfo& method : methods()) EXPECT_TRUE(called.count(method.name)) << method.name;
}

TEST(MethodTable, NamesAreFoundInAnyLetterCaseAndOnlyWhole) {
  struct Case {
    const char* name;
    std::optional<std::size_t> index;
  };
  // The indexes are rows counted from 0, one below the dispatch identifier: reverse_ip at 28 is
  // identifier 29. Empty braces mean not found, as for a name cut short or followed by a space.
  const Case cases[] = {
      {"get_a_records", 0},  {"GET_A_RECORDS", 0}, {"Get_A_Records", 0}, {"ptr_query", 7},
      {"GETIPADDRESS", 13},  {"reverse_ip", 28},   {"get_a_record", {}},  {"", {}},
      {"get_a_records ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_method(c.name), c.index) << c.name;
}

// The method table and the type library describe one interface: a row out
// of order would shift every later dispatch identifier, and a mark that
// differs would make a script and a compiled host pass arguments unlike.
TEST(MethodTable, IsTheInterfaceOfTheTypeLibrary) {
  std::ifstream file(KALVORA_TEST_DATA_DIR "/../../src/com/kalvora.idl");
  ASSERT_TRUE(file) << "kalvora.idl not found";
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string idl = whole.str();
  // "[id(N)] HRESULT name(arguments, [out, retval] TYPE* result);"
  const std::regex method_pattern(R"(\[id\((\d+)\)\]\s*HRESULT\s+(\w+)\(([^;]*)\);)");
  // The groups are the attributes, the type, an optional "*" and the name. Parentheses are allowed
  // in the type so that one like SAFEARRAY(VARIANT) stays whole.
  const std::regex argument_pattern(R"(\[([^\]]*)\]\s*([\w()]+)(\*?)\s*(\w+))");
  std::vector<std::string> described;
  for (std::sregex_iterator m(idl.begin(), idl.end(), method_pattern), end; m != end; ++m) {
    std::string line = "id " + (*m)[1].str() + " " + (*m)[2].str() + "(";
    const std::string arguments = (*m)[3].str();
    for (std::sregex_iterator a(arguments.begin(), arguments.end(), argument_pattern); a != end;
         ++a) {
      const std::string attributes = (*a)[1].str();
      const std::string type = (*a)[2].str();
      // The retval argument closes the list and becomes the result, so it has to come last to
      // match the lines built from the table. A type not named here is taken for an array.
      if (attributes.find("retval") != std::string::npos) {
        line += ") -> " + std::string(type == "BSTR"           ? "text"
                                      : type == "VARIANT_BOOL" ? "boolean"
                                      : type == "VARIANT"      ? "variant"
                                                               : "array");
        continue;
      }
      // For instance, "[in] short* range" gives "range:integer " and "[in] BSTR name", with no
      // star, gives "name:text:byval ".
      line += (*a)[4].str() + ":" + (type == "short" ? "integer" : "text");
      if ((*a)[3].str().empty()) line += ":byval";
      if (attributes.find("optional") != std::string::npos) line += ":optional";
      line += " ";
    }
    described.push_back(line);
  }
  std::vector<std::string> table;
  // Indexed by the numeric value of method.result, so the order must follow that enumeration.
  const char* result_names[] = {"text", "array", "boolean", "variant"};
  for (std::size_t i = 0; i < methods().size(); ++i) {
    const MethodInfo& method = methods()[i];
    std::string line = "id " + std::to_string(i + 1) + " " + method.name + "(";
    for (const ArgumentInfo& argument : method.arguments) {
      line += std::string(argument.name) + ":" +
              (argument.type == ArgumentType::integer ? "integer" : "text");
      if (!argument.by_reference) line += ":byval";
      if (argument.optional) line += ":optional";
      line += " ";
    }
    line += ") -> " + std::string(result_names[static_cast<int>(method.result)]);
    table.push_back(line);
  }
  // Guards against patterns that match nothing, and fixes the number of methods besides the
  // comparison of the two lists.
  EXPECT_EQ(described.size(), 29u);
  EXPECT_EQ(table, described);
}

TEST(MethodTable, OnlyTheDocumentedArgumentsAreWrittenBack) {
  std::set<std::string> written;
  for (const MethodInfo& method : methods()) {
    for (const ArgumentInfo& argument : method.arguments) {
      if (argument.written_back) written.insert(std::string(method.name) + "." + argument.name);
    }
  }
  // Comparing whole sets catches an extra mark as well as a missing one.
  EXPECT_EQ(written, (std::set<std::string>{"check_spf.domain", "lookup_rbl.remotehost",
                                            "lookup_rwl.remotehost", "GetIPAddress.serrmsg"}));
}

}  // namespace
}  // namespace kalvora::com
