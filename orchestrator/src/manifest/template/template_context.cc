#include "manifest/template/template_context.h"

namespace corvane {

void TemplateContext::set_text(std::string name, std::string text) { values_[std::move(name)] = std::move(text); }

void TemplateContext::set_number(std::string name, std::uint64_t number) { values_[std::move(name)] = number; }

const TemplateValue* TemplateContext::find(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

std::string template_value_text(const TemplateValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(std::get<std::uint64_t>(value));
}

}  // namespace corvane
