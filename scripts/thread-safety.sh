#!/usr/bin/env bash
# Checks the thread-safety annotations (platform/thread_annotations.h) with clang: every
# source that includes them, directly or through other headers, is compiled with
# -fsyntax-only -Wthread-safety -Werror=thread-safety, in parallel, with the flags of a
# clang configuration in the build directory (which gets no objects):
#   scripts/thread-safety.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-clang}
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
