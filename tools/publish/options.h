#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace lumaret::publish {

// The "--name value" and "--flag" options of a development tool's command line.
class CommandOptions {
 public:
  // Reads argv[first..argc). `flags` are the options that take no value; every other option
  // takes exactly one. Throws std::invalid_argument for anything else or a repeated option.
  CommandOptions(int argc, char** argv, int first, const std::set<std::string>& flags) {
    for (int i = first; i < argc; ++i) {
      const std::string name = argv[i];
      if (name.rfind("--", 0) != 0 || name.size() == 2) {
        throw std::invalid_argument("unexpected argument " + name);
      }
      std::string value;
      if (!flags.count(name.substr(2))) {
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        value = argv[++i];
      }
      if (!values_.emplace(name.substr(2), value).second) {
        throw std::invalid_argument(name + " given twice");
      }
    }
  }

  bool has(const std::string& name) const { return values_.count(name) != 0; }

  std::string get(const std::string& name, const std::string& fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }

  std::string required(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) throw std::invalid_argument("--" + name + " is required");
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace lumaret::publish
