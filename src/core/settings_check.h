#pragma once

#include <string>
#include <string_view>

namespace lumaret {

// The rules for the two build settings that decide whom the updater trusts. The same code runs
// where the settings are set (a small program that the configuration builds and runs on the
// build machine) and where they are used (every `Setup` and the portal client), so a build can
// never carry a value that the program would refuse, or the other way round. This file and its
// implementation use the standard library only, so the configuration can build them alone.

// Why `text` cannot be the release trust key; empty when it can. It must be the canonical
// base64url text (43 characters, no padding, the unused low bits of the last character zero)
// of the canonical encoding of an Ed25519 point (its y below 2^255 - 19, a sign bit that a
// point with x = 0 does not set) of the prime order of the base point's group: a point of
// small order (8·A the identity) or with a small-order part lets signatures verify that no
// holder of a private key made. The reason is English, for the build's messages. Never
// throws; any thread.
std::string trust_key_problem(std::string_view text);

// Why `origin` cannot be the portal origin; empty when it can. It must be "https://", a host
// and optionally ":" and a port from 1 to 65535, and nothing else (no path, trailing slash,
// query, fragment or user name). The host is a host name of labels of 1 to 63 letters, digits
// and hyphens that neither begin nor end with a hyphen, 253 characters at most; or an IPv4
// address in four decimal parts (a name whose last label is all digits must be one); or an
// IPv6 address in brackets. The reason is English. Never throws; any thread.
std::string portal_origin_problem(std::string_view origin);

}  // namespace lumaret
