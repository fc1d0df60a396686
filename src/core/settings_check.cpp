#include "core/settings_check.h"

#include <array>
#include <cstdint>
#include <optional>

namespace lumaret {
namespace {

// ---- The trust key: arithmetic on the Ed25519 curve, for public values only (not constant
// time). Field elements of GF(2^255 - 19) are sixteen signed 16-bit limbs, least significant
// first; results are reduced far enough for the next operation, and fully only by `pack`.

using Field = std::array<std::int64_t, 16>;
using Bytes = std::array<unsigned char, 32>;

Field number(std::int64_t small) { return Field{small}; }

void carry(Field& o) {
  for (std::size_t i = 0; i < 16; ++i) {
    o[i] += std::int64_t{1} << 16;
    const std::int64_t c = o[i] >> 16;
    if (i < 15) {
      o[i + 1] += c - 1;
    } else {
      o[0] += 38 * (c - 1);  // 2^256 = 38 modulo 2^255 - 19
    }
    o[i] -= c * 65536;  // c may be negative: no shift
  }
}

Field add(const Field& a, const Field& b) {
  Field o;
  for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] + b[i];
  return o;
}

Field subtract(const Field& a, const Field& b) {
  Field o;
  for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] - b[i];
  return o;
}

Field multiply(const Field& a, const Field& b) {
  std::array<std::int64_t, 31> t{};
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  }
  for (std::size_t i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  Field o;
  for (std::size_t i = 0; i < 16; ++i) o[i] = t[i];
  carry(o);
  carry(o);
  return o;
}

// The canonical little-endian bytes of the element: fully reduced below 2^255 - 19.
Bytes pack(const Field& n) {
  Field t = n;
  carry(t);
  carry(t);
  carry(t);
  for (int round = 0; round < 2; ++round) {
    Field m;
    m[0] = t[0] - 0xffed;
    for (std::size_t i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    const bool borrow = ((m[15] >> 16) & 1) != 0;
    m[14] &= 0xffff;
    if (!borrow) t = m;  // t was at least the modulus
  }
  Bytes out;
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<unsigned char>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>((t[i] >> 8) & 0xff);
  }
  return out;
}

// The low 255 bits of the bytes, as they stand (not reduced).
Field unpack(const Bytes& bytes) {
  Field o;
  for (std::size_t i = 0; i < 16; ++i) o[i] = bytes[2 * i] + (std::int64_t{bytes[2 * i + 1]} << 8);
  o[15] &= 0x7fff;
  return o;
}

bool equal(const Field& a, const Field& b) { return pack(a) == pack(b); }
bool is_zero(const Field& a) { return pack(a) == Bytes{}; }
int parity(const Field& a) { return pack(a)[0] & 1; }

// a to the power of the little-endian `exponent`.
Field power(const Field& a, const Bytes& exponent) {
  Field result = number(1);
  for (int bit = 255; bit >= 0; --bit) {
    result = multiply(result, result);
    if ((exponent[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) {
      result = multiply(result, a);
    }
  }
  return result;
}

// The little-endian bytes 0xff except the first and the last.
Bytes ones_between(unsigned char first, unsigned char last) {
  Bytes bytes;
  bytes.fill(0xff);
  bytes[0] = first;
  bytes[31] = last;
  return bytes;
}

Field inverse(const Field& a) { return power(a, ones_between(0xeb, 0x7f)); }  // a^(p - 2)

// d = -121665 / 121666, the curve's constant; and a square root of -1, 2^((p - 1) / 4).
Field curve_d() { return multiply(subtract(number(0), number(121665)), inverse(number(121666))); }
Field square_root_of_minus_one() { return power(number(2), ones_between(0xfb, 0x1f)); }

// A point in extended coordinates: x = X/Z, y = Y/Z, x·y = T/Z.
struct Point {
  Field x, y, z, t;
};

Point identity() { return {number(0), number(1), number(1), number(0)}; }

// The complete addition law of the curve -x² + y² = 1 + d·x²·y²: right for doubling too.
Point add(const Point& p, const Point& q, const Field& d2) {
  const Field a = multiply(subtract(p.y, p.x), subtract(q.y, q.x));
  const Field b = multiply(add(p.y, p.x), add(q.y, q.x));
  const Field c = multiply(multiply(p.t, q.t), d2);
  const Field zz = multiply(p.z, q.z);
  const Field d = add(zz, zz);
  const Field e = subtract(b, a);
  const Field f = subtract(d, c);
  const Field g = add(d, c);
  const Field h = add(b, a);
  return {multiply(e, f), multiply(h, g), multiply(g, f), multiply(e, h)};
}

Point times(const Point& p, const Bytes& scalar, const Field& d2) {
  Point result = identity();
  for (int bit = 255; bit >= 0; --bit) {
    result = add(result, result, d2);
    if ((scalar[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) result = add(result, p, d2);
  }
  return result;
}

bool is_identity(const Point& p) { return is_zero(p.x) && equal(p.y, p.z); }

// The order of the base point's group, a prime of 253 bits.
constexpr Bytes kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr Bytes kCofactor = {8};

// The 32 bytes of 43 base64url characters whose last one leaves no bit unused; empty when the
// text is not that.
std::optional<Bytes> canonical_base64url(std::string_view text) {
  Bytes bytes{};
  std::uint32_t accumulated = 0;
  int bits = 0;
  std::size_t out = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '-') value = 62;
    if (c == '_') value = 63;
    accumulated = (accumulated << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[out++] = static_cast<unsigned char>((accumulated >> bits) & 0xff);
    }
  }
  if (out != 32 || (accumulated & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

bool base64url_text(std::string_view text) {
  for (const char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

// ---- The portal origin.

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number without leading zeros, at most `limit`.
bool decimal_up_to(std::string_view text, std::uint32_t limit) {
  if (!digits(text) || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint32_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value <= limit;
}

bool ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    if (!decimal_up_to(text.substr(0, dot), 255)) return false;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

bool hex_group(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The 16-bit groups of one side of "::" (or of the whole address), the last of which may be
// an IPv4 address counting as two; -1 when malformed.
int ipv6_groups(std::string_view text, bool ipv4_allowed) {
  if (text.empty()) return 0;
  int groups = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (ipv4_allowed && ipv4(group)) return groups + 2;
      return hex_group(group) ? groups + 1 : -1;
    }
    if (!hex_group(group)) return -1;
    ++groups;
    text = text.substr(colon + 1);
  }
}

bool ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return ipv6_groups(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int before = ipv6_groups(text.substr(0, gap), false);
  const int after = ipv6_groups(text.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool host_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (const char c : label) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

bool host_name(std::string_view host) {
  if (host.size() > 253) return false;
  std::string_view last;
  for (std::string_view rest = host;;) {
    const std::size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!host_label(last)) return false;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  // A name that ends in a number reads as an IPv4 address to every URL parser.
  return !digits(last) || ipv4(host);
}

bool valid_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return ipv6(host.substr(1, host.size() - 2));
  }
  return host_name(host);
}

}  // namespace

std::string trust_key_problem(std::string_view text) {
  if (!base64url_text(text)) {
    return "holds a character outside base64url (A-Z a-z 0-9 - _, no padding)";
  }
  if (text.size() != 43) {
    return "has " + std::to_string(text.size()) + " characters instead of 43";
  }
  const std::optional<Bytes> bytes = canonical_base64url(text);
  if (!bytes) return "is not the canonical text of its bytes: its last character sets unused bits";
  const int sign = (*bytes)[31] >> 7;
  Bytes y_bytes = *bytes;
  y_bytes[31] &= 0x7f;
  const Field y = unpack(y_bytes);
  if (pack(y) != y_bytes) return "is not a canonical point encoding: its y is not below 2^255 - 19";

  // x² = (y² - 1) / (d·y² + 1); its square root is u^((p + 3) / 8), times √-1 if need be.
  const Field d = curve_d();
  const Field y2 = multiply(y, y);
  const Field x2 = multiply(subtract(y2, number(1)), inverse(add(multiply(d, y2), number(1))));
  Field x = power(x2, ones_between(0xfe, 0x0f));
  if (!equal(multiply(x, x), x2)) x = multiply(x, square_root_of_minus_one());
  if (!equal(multiply(x, x), x2)) return "is not a point of the curve: no x belongs to its y";
  if (is_zero(x) && sign == 1)
    return "is not a canonical point encoding: x is 0 but its sign is set";
  if (parity(x) != sign) x = subtract(number(0), x);

  const Point point{x, y, number(1), multiply(x, y)};
  const Field d2 = add(d, d);
  if (is_identity(times(point, kCofactor, d2))) {
    return "is a point of small order: every forged manifest would verify against it";
  }
  if (!is_identity(times(point, kGroupOrder, d2))) {
    return "is not in the prime-order group: the point has a small-order part";
  }
  return {};
}

std::string portal_origin_problem(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  const std::string form =
      "give https://host or https://host:port, without a path, a trailing slash, a query, a "
      "fragment or a user name";
  if (origin.substr(0, kScheme.size()) != kScheme) return "is not an HTTPS origin: " + form;
  std::string_view authority = origin.substr(kScheme.size());
  if (authority.find_first_of("/?#@\\") != std::string_view::npos) {
    return "is not an HTTPS origin: " + form;
  }
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (!decimal_up_to(port, 65535) || port == "0") {
      return "has no valid port: give one from 1 to 65535, without leading zeros";
    }
  }
  if (!valid_host(authority)) {
    return "names no valid host: give a host name (labels of letters, digits and hyphens, "
           "neither beginning nor ending with a hyphen), an IPv4 address or a bracketed IPv6 "
           "address";
  }
  return {};
}

}  // namespace lumaret
