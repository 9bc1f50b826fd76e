#!/usr/bin/env bash
# Checks the locks of the server with clang's thread-safety analysis
# (platform/thread_annotations.h): every source of the server's own folders (below; not the
# tests, benches or fuzz targets) is compiled with -fsyntax-only -Wthread-safety
# -Wthread-safety-beta (the lock order that ACQUIRED_BEFORE/ACQUIRED_AFTER state) and
# -Werror=thread-safety, in parallel, with the flags of a clang configuration in the build
# directory (which gets no objects). It fails too when a file of those folders names a lock
# the analysis cannot follow (std::mutex and its kin, or the standard scoped locks: the
# server's are those of platform/mutex.h), or when a source of them is not compiled by that
# configuration, and so not checked.
#   scripts/thread-safety.sh [build-dir]
#   scripts/thread-safety.sh --self-test   # plants a plain mutex, a source left out, an
#                                          # unguarded read and a lock taken out of order in
#                                          # a copy of the tree (configured there); each
#                                          # must fail
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self_test=0
if [ "${1:-}" = "--self-test" ]; then
  self_test=1
  shift
fi
dir=${1:-$root/build-clang}

# The folders of the server's own code.
server=(app db message net platform rules session tables tools)

# Prints the locks of the server's files that the analysis cannot follow, relative to
# `base`; false when there are any. platform/mutex.h wraps the standard ones.
no_plain_lock() {
  local base=$1
  ! (cd "$base" &&
    find "${server[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) \
      ! -path platform/mutex.h -print0 | sort -z |
    xargs -0 grep -nE 'std::((recursive_|shared_|timed_|recursive_timed_|shared_timed_)?mutex|lock_guard|unique_lock|scoped_lock|shared_lock)\b')
}

if [ "$self_test" = 1 ]; then
  planted=$(mktemp -d /tmp/thread-safety-self-test.XXXXXX)
  trap 'rm -rf "$planted"' EXIT
  (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$planted")
  # Each run of the planted check must fail for its plant, named in what it says: a check
  # that fails for another reason (no clang, a configuration that does not build) fails
  # the self-test too.
  refused() {
    local what=$1 pattern=$2 said
    if said=$("$planted/scripts/thread-safety.sh" "$planted/build-clang" 2>&1) || ! grep -q -- "$pattern" <<<"$said"; then
      printf '%s\n' "$said" >&2
      echo "self-test: $what was not refused" >&2
      exit 1
    fi
  }
  # A plain mutex in a header of its own, which no source includes.
  printf '#pragma once\n#include <mutex>\nstruct PlantedPlainLock {\n  std::mutex lock;\n};\n' \
    >"$planted/session/planted_lock.h"
  refused "a plain mutex in a header of the server" '^session/planted_lock.h:[0-9]*: *std::mutex lock;'
  rm "$planted/session/planted_lock.h"
  # A source of the server that the configuration does not compile.
  printf 'int PlantedUnbuilt() { return 0; }\n' >"$planted/session/planted_unbuilt.cpp"
  refused "a source left out of the configuration" 'not compiled.*session/planted_unbuilt.cpp'
  rm "$planted/session/planted_unbuilt.cpp"
  # An unguarded read of a guarded member, and the pool lock taken under a lock that comes
  # after it: both in one run, each named.
  sed -i 's|^void TaskPool::Submit(std::function<void()> task, int share) {$|&\n  if (stopping_) return;|' \
    "$planted/platform/task_pool.cpp"
  sed -i '/^void CConnectionPool::WantPass(uint64_t serial, int lane) {$/,/^}$/ s|^    plat::MutexLock hold(wanted_lock_);$|&\n    plat::RecursiveLock planted(lock_);|' \
    "$planted/net/connection_pool.cpp"
  if ! grep -q '^  if (stopping_) return;$' "$planted/platform/task_pool.cpp" ||
    ! grep -q '^    plat::RecursiveLock planted(lock_);$' "$planted/net/connection_pool.cpp"; then
    echo "self-test: TaskPool::Submit or CConnectionPool::WantPass not found, nothing planted" >&2
    exit 1
  fi
  said=$("$planted/scripts/thread-safety.sh" "$planted/build-clang" 2>&1) && {
    printf '%s\n' "$said" >&2
    echo "self-test: the planted check passed" >&2
    exit 1
  }
  if ! grep -q "task_pool.cpp:[0-9]*:[0-9]*: error: reading variable 'stopping_' requires holding" <<<"$said"; then
    printf '%s\n' "$said" >&2
    echo "self-test: an unguarded read of a guarded member was not refused" >&2
    exit 1
  fi
  if ! grep -q "connection_pool.cpp:[0-9]*:[0-9]*: error: mutex 'lock_' must be acquired before 'wanted_lock_'" <<<"$said"; then
    printf '%s\n' "$said" >&2
    echo "self-test: a lock taken out of its order was not refused" >&2
    exit 1
  fi
  echo "thread-safety self-test: all four plants refused"
  exit 0
fi

if ! no_plain_lock "$root"; then
  echo "thread-safety check: the lines above use a lock the analysis cannot follow; use plat::Mutex and its locks (platform/mutex.h)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
python3 - "$dir/compile_commands.json" "$root" "$dir" "$(nproc)" "${server[@]}" <<'PY'
import concurrent.futures, json, os, re, shlex, subprocess, sys

commands, root, build, jobs = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3]), int(sys.argv[4])
server = set(sys.argv[5:])
root = os.path.realpath(root)

def folder(path):
    # The top folder of a source: of the tree, or of the build directory for the sources
    # that CMake makes there (the unity sources of the tables).
    path = os.path.realpath(path)
    for base in (build, root):
        if path.startswith(base + os.sep):
            return os.path.relpath(path, base).split(os.sep)[0]
    return None

entries = [e for e in json.load(open(commands))
           if folder(os.path.join(e["directory"], e["file"])) in server]

# Every source of the server is compiled here, itself or inside a unity source.
compiled = set()
included = re.compile(r'^\s*#\s*include\s+"([^"]+\.(?:cpp|cc))"', re.M)
for e in entries:
    path = os.path.realpath(os.path.join(e["directory"], e["file"]))
    compiled.add(path)
    if path.startswith(build + os.sep):
        with open(path, errors="replace") as f:
            for name in included.findall(f.read()):
                compiled.add(os.path.realpath(os.path.join(os.path.dirname(path), name)))
missing = []
for top in sorted(server):
    for base, _, names in os.walk(os.path.join(root, top)):
        for name in names:
            path = os.path.realpath(os.path.join(base, name))
            if name.endswith((".cpp", ".cc")) and path not in compiled:
                missing.append(os.path.relpath(path, root))
if missing:
    for path in sorted(missing):
        print(f"thread-safety check: not compiled by the clang configuration, so not checked: {path}",
              file=sys.stderr)
    sys.exit(1)

def check(entry):
    args = shlex.split(entry["command"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True  # nothing is written
        elif arg not in ("-Wall", "-Wextra"):
            kept.append(arg)
    kept += ["-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror=thread-safety"]
    run = subprocess.run(kept, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for path, code, err in pool.map(check, entries):
        if err:
            sys.stderr.write(err)
        if code != 0:
            failed += 1
print(f"thread-safety check: {len(entries)} sources, {failed} failed")
sys.exit(1 if failed else 0)
PY
