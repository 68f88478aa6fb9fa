# Shared by scripts/demo and scripts/test. Source it; it does nothing by itself.

TESSAVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
TESSAVO_BUILD=${TESSAVO_BUILD:-$TESSAVO_ROOT/build}
TESSAVO_SANITIZE_BUILD=${TESSAVO_SANITIZE_BUILD:-$TESSAVO_ROOT/build-sanitize}
TESSAVO_TSAN_BUILD=${TESSAVO_TSAN_BUILD:-$TESSAVO_ROOT/build-tsan}

TESSAVO_PACKAGES=(
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-charts-dev libqt6opengl6-dev libgl-dev
  qt6-translations-l10n
  libmariadb-dev mariadb-server mariadb-client
  libxlsxwriter-dev libsodium-dev qtkeychain-qt6-dev
  libgtest-dev googletest
  xvfb xauth x11-utils fonts-noto-cjk python3 python3-openpyxl
  g++-mingw-w64-x86-64 wine wine64 nsis osslsigncode xdotool imagemagick
  librsvg2-bin icoutils python3-pefile
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are missing (and only those).
install_packages() {
  local missing=()
  for p in "${TESSAVO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Configures build/ and builds the targets given, or everything (the tests and benchmarks too).
build_tessavo() {
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$TESSAVO_ROOT" -B "$TESSAVO_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$TESSAVO_BUILD" -j "$(nproc)" "${targets[@]}"
}

# The same build with AddressSanitizer and UBSan, warnings as errors.
build_tessavo_sanitized() {
  cmake -S "$TESSAVO_ROOT" -B "$TESSAVO_SANITIZE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSAVO_SANITIZE=address,undefined >/dev/null
  cmake --build "$TESSAVO_SANITIZE_BUILD" -j "$(nproc)"
}

# Runs a command with the address space laid out without randomisation where the system
# allows it: gcc's ThreadSanitizer cannot place its shadow memory on kernels that
# randomise more bits of mmap addresses (vm.mmap_rnd_bits above 28). Children inherit it.
without_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

# The test programs that start threads (tests/threaded_tests.txt).
threaded_test_programs() {
  grep -E '^[a-z]' "$TESSAVO_ROOT/tests/threaded_tests.txt"
}

# Those programs built with ThreadSanitizer, warnings as errors (the build runs each
# program once to list its tests).
build_tessavo_tsan() {
  local programs
  mapfile -t programs < <(threaded_test_programs)
  cmake -S "$TESSAVO_ROOT" -B "$TESSAVO_TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSAVO_SANITIZE=thread >/dev/null
  without_aslr cmake --build "$TESSAVO_TSAN_BUILD" -j "$(nproc)" --target "${programs[@]}"
}

# Fails when a source file differs from what clang-format makes of it.
check_format() {
  local files
  mapfile -t files < <(cd "$TESSAVO_ROOT" && git ls-files -- 'src/*.cpp' 'src/*.h' \
    'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null || true)
  [ ${#files[@]} -gt 0 ] || return 0
  (cd "$TESSAVO_ROOT" && clang-format --dry-run --Werror "${files[@]}") || {
    echo "== format check failed: run 'cmake --build build --target format'" >&2
    return 1
  }
}
