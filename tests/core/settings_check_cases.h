#pragma once

// One table of trust keys and one of portal origins, each row with whether a build may carry
// it. The configuration's check, the rules themselves, every Setup and the portal client are
// all tested against these same rows, so none of them can accept what another refuses.

#include <cstddef>
#include <string>
#include <vector>

namespace lumaret::test {

struct SettingCase {
  std::string text;
  bool accepted;
  const char* why;
};

// The development release key: a point of the prime-order group.
inline constexpr const char* kGoodTrustKey = "4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2PexI";

// The small-order points are the eight points of the curve's torsion group (8·A the
// identity), in their canonical encodings and their non-canonical ones (y + p, or x = 0 with
// the sign bit set); the point with a small-order part is 12345·B plus a point of order 8.
inline const std::vector<SettingCase>& trust_key_cases() {
  static const std::vector<SettingCase> cases = {
      {kGoodTrustKey, true, "the development key"},
      {"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo", true, "the first test key of RFC 8032"},
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, "the identity (order 1)"},
      {"7P_______________________________________38", false, "order 2: y = p - 1"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, "order 4: 43 times A, y = 0"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA", false, "order 4: y = 0, the other x"},
      {"JuiVj8KyJ7BFw_SJ8u-Y8NXfrAXTxjM5sTgCiG1T_AU", false, "order 8"},
      {"JuiVj8KyJ7BFw_SJ8u-Y8NXfrAXTxjM5sTgCiG1T_IU", false, "order 8, negated"},
      {"xxdqcD1N2E-6PAt2DRBnDyogU_osOczGTsf9d5KsA3o", false, "order 8, the other y"},
      {"xxdqcD1N2E-6PAt2DRBnDyogU_osOczGTsf9d5KsA_o", false, "order 8, the other y, negated"},
      {"7f_______________________________________38", false, "y = p: the identity's y + p"},
      {"7f________________________________________8", false, "y = p with the sign bit"},
      {"7v_______________________________________38", false, "y = p + 1: order 1 spelt y + p"},
      {"__________________________________________8", false, "y = p + 18 with the sign bit"},
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA", false, "y = 1, x = 0 with the sign bit"},
      {"7P________________________________________8", false, "y = p - 1, x = 0 with the sign bit"},
      {"IEPp5BmzvP0Km7wA1jMMld-KQeXgWYAO2Uqc6gqX48c", false, "a prime-order point plus order 8"},
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, "y = 2: not on the curve"},
      {"4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2PexJ", false, "last character sets unused bits"},
      {"4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2PexL", false, "last character sets unused bits"},
      {std::string(kGoodTrustKey) + "=", false, "padded"},
      {std::string(kGoodTrustKey).substr(0, 42), false, "42 characters"},
      {std::string(kGoodTrustKey) + "A", false, "44 characters"},
      {"4F1pxPU9xBW+gCkEfvCGSQdkYNrn/fxDFm4kzQ2PexI", false, "the other base64 alphabet"},
      {"4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2Pex ", false, "a space"},
      {"c2hvcnQ", false, "five bytes"},
  };
  return cases;
}

// Three labels of 63 letters and a last one that makes up the length (above 192).
inline std::string host_of_length(std::size_t length) {
  const std::string label(63, 'a');
  return label + "." + label + "." + label + "." + std::string(length - 192, 'b');
}

inline const std::vector<SettingCase>& portal_origin_cases() {
  static const std::vector<SettingCase> cases = {
      {"https://portal.lumaret.invalid", true, "a host name"},
      {"https://127.0.0.1:47443", true, "an IPv4 address and a port"},
      {"https://[::1]:8443", true, "an IPv6 address and a port"},
      {"https://[2001:db8::8a2e:370:7334]", true, "an IPv6 address"},
      {"https://[::ffff:192.0.2.1]", true, "an IPv6 address ending in IPv4"},
      {"https://[1:2:3:4:5:6:7:8]", true, "eight IPv6 groups"},
      {"https://a", true, "a one-letter name"},
      {"https://1password.example", true, "a label beginning with a digit"},
      {"https://Portal-2.Example.test:1", true, "capitals, a hyphen, port 1"},
      {"https://x.test:65535", true, "the last port"},
      {"https://" + std::string(63, 'a') + ".test", true, "a label of 63 characters"},
      {"https://-", false, "a hyphen alone"},
      {"https://-portal.test", false, "a label beginning with a hyphen"},
      {"https://portal-.test", false, "a label ending with a hyphen"},
      {"https://" + std::string(64, 'a') + ".test", false, "a label of 64 characters"},
      {"https://" + host_of_length(253), true, "a name of 253 characters"},
      {"https://" + host_of_length(254), false, "a name of 254 characters"},
      {"https://portal_1.test", false, "an underscore"},
      {"https://portal.test.", false, "a trailing dot"},
      {"https://.portal.test", false, "a leading dot"},
      {"https://portal..invalid", false, "an empty label"},
      {"https://p%6Frtal.test", false, "a percent sign"},
      {"https://портал.test", false, "a name that is not ASCII"},
      {"https://256.0.0.1", false, "an IPv4 part above 255"},
      {"https://127.0.0.01", false, "an IPv4 part with a leading zero"},
      {"https://127.1", false, "a name that ends in a number but is no IPv4 address"},
      {"https://example.123", false, "a last label of digits"},
      {"https://[::1", false, "an unclosed bracket"},
      {"https://[1::2::3]", false, "two gaps"},
      {"https://[1:2:3:4:5:6:7:8:9]", false, "nine IPv6 groups"},
      {"https://[12345::]", false, "an IPv6 group of five digits"},
      {"https://[fe80::1%25eth0]", false, "a zone"},
      {"https://[portal.test]", false, "a name in brackets"},
      {"https://", false, "no host"},
      {"http://portal.lumaret.invalid", false, "plain HTTP"},
      {"HTTPS://portal.lumaret.invalid", false, "the scheme in capitals"},
      {"https://portal.lumaret.invalid/", false, "a trailing slash"},
      {"https://portal.lumaret.invalid/api", false, "a path"},
      {"https://portal.lumaret.invalid?x=1", false, "a query"},
      {"https://portal.lumaret.invalid#top", false, "a fragment"},
      {"https://portal.lumaret.invalid\\x", false, "a backslash"},
      {"https://user@portal.lumaret.invalid", false, "a user name"},
      {"https://user:secret@portal.lumaret.invalid", false, "a user name and password"},
      {"https://portal.lumaret.invalid:", false, "an empty port"},
      {"https://portal.lumaret.invalid:0", false, "port 0"},
      {"https://portal.lumaret.invalid:08443", false, "a port with a leading zero"},
      {"https://portal.lumaret.invalid:65536", false, "a port above 65535"},
      {"https://portal.lumaret.invalid:1x", false, "a port that is no number"},
      {"", false, "nothing"},
  };
  return cases;
}

}  // namespace lumaret::test
