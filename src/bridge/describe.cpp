#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/command.h"

namespace purrlo::bridge {

namespace {

const char* type_word(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::F64:
      return "f64";
    case ArgType::I32:
      return "i32";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::Bool:
      return "bool";
  }
  return "";
}

std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

}  // namespace

std::string describe_commands(std::span<const CommandRow> rows,
                              std::span<const std::string_view> events) {
  std::vector<const CommandRow*> sorted;
  for (const auto& row : rows)
    sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(),
            [](const CommandRow* a, const CommandRow* b) { return a->name < b->name; });
  std::string text = "{\n  \"commands\": [\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& row = *sorted[i];
    std::string args;
    for (const auto& rule : row.args) {
      if (!args.empty())
        args += ", ";
      args += fmt::format(R"({{"key": {}, "type": "{}", "optional": {}}})", quoted(rule.key),
                          type_word(rule.type), rule.optional ? "true" : "false");
    }
    text += fmt::format(R"(    {{"name": {}, "runsOn": "{}", "args": [{}]}}{})", quoted(row.name),
                        row.runs_on == RunsOn::Main ? "main" : "worker", args,
                        i + 1 < sorted.size() ? ",\n" : "\n");
  }
  std::vector<std::string_view> names(events.begin(), events.end());
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const auto name : names)
    listed += (listed.empty() ? "" : ", ") + quoted(name);
  text += "  ],\n  \"events\": [" + listed + "]\n}\n";
  return text;
}

}  // namespace purrlo::bridge
