# Debian packages the build, the tests, the demo and the tree checks need.
LUMARET_PACKAGES=(cmake g++ pkg-config googletest libgtest-dev libgmock-dev libcurl4-openssl-dev
  libssl-dev openssl libcpp-httplib-dev libarchive-dev libarchive-tools libminizip-dev zlib1g-dev
  unzip nlohmann-json3-dev qt6-base-dev qt6-translations-l10n libsqlite3-dev sqlite3
  fonts-dejavu-core fonts-liberation2 xvfb xauth clang-format)

# Installs the missing packages with apt-get, refreshing the lists first; quiet when none is
# missing. Uses sudo when not root.
ensure_packages() {
  local missing=() p
  for p in "${LUMARET_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
