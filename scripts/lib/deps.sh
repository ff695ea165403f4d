# Build and test dependencies of PNG Lumora on Debian 12, and a helper that installs the ones
# that are missing. Sourced by scripts/run, scripts/install, scripts/package and scripts/test.

# Everything the two test builds (64-bit with sanitizers, 32-bit through the i386 multiarch
# packages), the benchmarks and the checks need.
TEST_PACKAGES=(
  build-essential cmake ninja-build g++-multilib
  zlib1g-dev lib32z1-dev zlib1g-dev:i386
  libgtest-dev libgtest-dev:i386
  qt6-base-dev qt6-base-dev:i386
  libgl-dev libgl-dev:i386
  libpng-dev libpng-dev:i386
  libdeflate-dev libdeflate-dev:i386 libisal-dev libspng-dev libstb-dev nlohmann-json3-dev
  libcli11-dev xvfb xauth desktop-file-utils appstream pngcheck python3-jsonschema python3-pil
  lintian jq clang libclang-rt-14-dev libbenchmark-dev clang-format clang-tidy
)

# What the 64-bit release build of both programs needs (scripts/run, scripts/install): the
# viewer (Qt) and the inspector pnglumora-info (the header-only JSON and CLI11 libraries).
RUN_PACKAGES=(
  build-essential cmake ninja-build
  zlib1g-dev libdeflate-dev libisal-dev qt6-base-dev libgl-dev
  nlohmann-json3-dev libcli11-dev
)

# What ./scripts/run adds on a machine without a display (neither DISPLAY nor WAYLAND_DISPLAY):
# the virtual display its hint names, xvfb-run.
VIRTUAL_DISPLAY_PACKAGES=(xvfb xauth)

# The packages ./scripts/run needs here, one a line: the build's, and the virtual display's
# when there is no display to show the window on.
run_packages() {
  printf '%s\n' "${RUN_PACKAGES[@]}"
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    printf '%s\n' "${VIRTUAL_DISPLAY_PACKAGES[@]}"
  fi
}

# How long ensure_packages waits for another apt or dpkg to release the package lock, in
# seconds, and how often it tries again.
DEPS_LOCK_WAIT=${DEPS_LOCK_WAIT:-600}
DEPS_LOCK_POLL=${DEPS_LOCK_POLL:-5}

# deps_apt_get ARGS...: runs apt-get as root; while another apt or dpkg holds the package lock
# it says so once and tries again, up to DEPS_LOCK_WAIT seconds in all. Returns apt-get's status.
deps_apt_get() {
  local Log Status Start=$SECONDS Said=0
  Log=$(mktemp)
  while :; do
    Status=0
    deps_as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$Log" || Status=$?
    if [[ $Status -eq 0 ]] ||
      ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$Log"; then
      cat "$Log" >&2
      rm -f "$Log"
      return $Status
    fi
    if ((SECONDS - Start >= DEPS_LOCK_WAIT)); then
      cat "$Log" >&2
      rm -f "$Log"
      echo "error: another apt or dpkg still holds the package lock after ${DEPS_LOCK_WAIT} s;" >&2
      echo "       run this again when it is done (DEPS_LOCK_WAIT sets the wait in seconds)." >&2
      return $Status
    fi
    if [[ $Said -eq 0 ]]; then
      echo "Another apt or dpkg holds the package lock; waiting for it (up to ${DEPS_LOCK_WAIT} s)..." >&2
      Said=1
    fi
    sleep "$DEPS_LOCK_POLL"
  done
}

# True when the package is installed: name:arch for that architecture, a plain name for the
# native architecture (or an architecture-independent package). A package installed for
# several architectures gives one line per architecture.
deps_installed() {
  local Name=$1 Want Lines
  if [[ $Name == *:* ]]; then
    Want=${Name##*:}
  else
    Want=$(dpkg --print-architecture)
  fi
  Lines=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$Name" 2>/dev/null) || return 1
  grep -qE "^install ok installed ($Want|all)\$" <<<"$Lines"
}

# Runs a command as root: directly when we are root, through sudo otherwise.
deps_as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "error: installing packages needs root rights, and sudo is not available." >&2
    echo "       Run as root, or install these packages: ${DEPS_MISSING[*]}" >&2
    exit 1
  fi
}

# ensure_packages PKG...: installs the packages that dpkg does not report as installed.
# apt-get update runs once, and only when something is missing; the i386 architecture is
# added only when a missing package needs it.
ensure_packages() {
  DEPS_MISSING=()
  local P
  for P in "$@"; do
    deps_installed "$P" || DEPS_MISSING+=("$P")
  done
  if [[ ${#DEPS_MISSING[@]} -eq 0 ]]; then
    return 0
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "error: missing packages and no apt-get to install them: ${DEPS_MISSING[*]}" >&2
    exit 1
  fi
  echo "Installing missing packages: ${DEPS_MISSING[*]}"
  local NeedI386=0
  for P in "${DEPS_MISSING[@]}"; do
    [[ $P == *:i386 ]] && NeedI386=1
  done
  if [[ $NeedI386 -eq 1 && $(dpkg --print-architecture) != i386 ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    deps_as_root dpkg --add-architecture i386
  fi
  deps_apt_get update || exit $?
  deps_apt_get install -y "${DEPS_MISSING[@]}" || exit $?
}
