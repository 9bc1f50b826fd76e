#!/usr/bin/env bash
# Checks the thread-safety annotations (platform/thread_annotations.h) with clang: every
# source that includes them, directly or through other headers, is compiled with
# -fsyntax-only -Wthread-safety -Werror=thread-safety, in parallel, with the flags of a
# clang configuration in the build directory (which gets no objects). The sources whose
# locks are all annotated (below) may hold no plain std::mutex or std::recursive_mutex: one
# there fails the check too.
#   scripts/thread-safety.sh [build-dir]
#   scripts/thread-safety.sh --self-test   # plants a plain mutex and an unguarded read in
#                                          # a copy of the tree (configured there); both
#                                          # must fail
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self_test=0
if [ "${1:-}" = "--self-test" ]; then
  self_test=1
  shift
fi
dir=${1:-$root/build-clang}

# The sources whose every lock is one of platform/mutex.h, what it guards GUARDED_BY it.
annotated=(
  platform/task_pool.h platform/task_pool.cpp
  platform/memory_return.h platform/memory_return.cpp
  net/peer_report.h net/peer_report.cpp
  db/reader_pool.h db/reader_pool.cpp
)

# Prints the plain mutexes of the files named, relative to `base`; false when there are any.
no_plain_mutex() {
  local base=$1
  shift
  ! (cd "$base" && grep -nE 'std::(recursive_)?mutex\b' "$@")
}

if [ "$self_test" = 1 ]; then
  # A copy of the tree with a plain mutex in one annotated source, and an unguarded read
  # in another: the check must refuse both.
  planted=$(mktemp -d /tmp/thread-safety-self-test.XXXXXX)
  trap 'rm -rf "$planted"' EXIT
  (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$planted")
  # Each run of the planted check must fail for its plant, named in what it says: a check
  # that fails for another reason (no clang, a configuration that does not build) fails
  # the self-test too.
  printf '\nnamespace plat {\nstruct PlantedPlainLock {\n  std::mutex lock;\n};\n}  // namespace plat\n' \
    >>"$planted/platform/task_pool.cpp"
  if said=$("$planted/scripts/thread-safety.sh" "$planted/build-clang" 2>&1) ||
    ! grep -q '^platform/task_pool.cpp:[0-9]*: *std::mutex lock;' <<<"$said"; then
    printf '%s\n' "$said" >&2
    echo "self-test: a plain mutex in an annotated source was not refused" >&2
    exit 1
  fi
  sed -i '/^struct PlantedPlainLock {$/,/^};$/d' "$planted/platform/task_pool.cpp"
  sed -i 's|^void TaskPool::Submit(std::function<void()> task, int share) {$|&\n  if (stopping_) return;|' \
    "$planted/platform/task_pool.cpp"
  if ! grep -q '^  if (stopping_) return;$' "$planted/platform/task_pool.cpp"; then
    echo "self-test: TaskPool::Submit not found, nothing planted" >&2
    exit 1
  fi
  if said=$("$planted/scripts/thread-safety.sh" "$planted/build-clang" 2>&1) ||
    ! grep -q "task_pool.cpp:[0-9]*:[0-9]*: error: reading variable 'stopping_' requires holding" <<<"$said"; then
    printf '%s\n' "$said" >&2
    echo "self-test: an unguarded read of a guarded member was not refused" >&2
    exit 1
  fi
  echo "thread-safety self-test: both plants refused"
  exit 0
fi

if ! no_plain_mutex "$root" "${annotated[@]}"; then
  echo "thread-safety check: the sources above hold a plain mutex; use plat::Mutex (platform/mutex.h)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
python3 - "$dir/compile_commands.json" "$root" "$(nproc)" <<'PY'
import concurrent.futures, json, os, re, shlex, subprocess, sys

commands, root, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
annotations = os.path.join(root, "platform", "thread_annotations.h")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
seen = {}

def reaches(path):
    # Whether the file includes the annotations, following the project's own includes
    # (beside the file, then from the root).
    if path == annotations:
        return True
    if path not in seen:
        seen[path] = False  # a cycle of includes ends here
        with open(path, errors="replace") as f:
            names = include.findall(f.read())
        for name in names:
            found = [c for c in (os.path.join(os.path.dirname(path), name), os.path.join(root, name))
                     if os.path.exists(c)]
            if found and reaches(os.path.normpath(found[0])):
                seen[path] = True
                break
    return seen[path]

entries = [e for e in json.load(open(commands)) if reaches(os.path.normpath(e["file"]))]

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
    kept += ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety"]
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
