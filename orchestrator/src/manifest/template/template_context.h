// The values a template can name: a flat mapping from a case-sensitive name to a text or an
// unsigned number. A name is looked up exactly as it is written in the template, dots included, so a
// context may hold dotted names ("service.port") as plain entries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

using TemplateValue = std::variant<std::string, std::uint64_t>;

class TemplateContext {
 public:
  // Sets (or replaces) the value of a name.
  void set_text(std::string name, std::string text);
  void set_number(std::string name, std::uint64_t number);

  // The value of a name, or nullptr when the context has none.
  const TemplateValue* find(std::string_view name) const;
  std::size_t size() const { return values_.size(); }

 private:
  std::map<std::string, TemplateValue, std::less<>> values_;
};

// The text a value is inserted as: a text as it is, a number in decimal digits.
std::string template_value_text(const TemplateValue& value);

}  // namespace corvane
