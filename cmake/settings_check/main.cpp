// lumaret-settings-check ORIGIN TRUST_KEY: exits with 0 when both may be built in (an empty key
// too, which the configuration warns about), else prints the name of the first setting that may
// not, with the reason, on one line of standard output and exits with 1. Usage errors exit
// with 2.

#include <iostream>
#include <string>

#include "core/settings_check.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: lumaret-settings-check ORIGIN TRUST_KEY\n";
    return 2;
  }
  const std::string origin = argv[1];
  const std::string trust_key = argv[2];
  if (const std::string problem = lumaret::portal_origin_problem(origin); !problem.empty()) {
    std::cout << "LUMARET_PORTAL_ORIGIN \"" << origin << "\" " << problem << "\n";
    return 1;
  }
  if (trust_key.empty()) return 0;
  if (const std::string problem = lumaret::trust_key_problem(trust_key); !problem.empty()) {
    std::cout << "LUMARET_TRUST_KEY \"" << trust_key << "\" " << problem
              << ": give the 43 base64url characters of the release key's public half, or "
                 "leave it empty for a diagnostics-only build\n";
    return 1;
  }
  return 0;
}
