#!/usr/bin/env bash
# fuzz/run's figures, with a stand-in for a fuzz target that prints what libFuzzer prints:
# one process's final count, or with -fork the parent's running sum of its workers'.
# usage: fuzz/run_check.sh SOURCE_DIR
set -uo pipefail
source=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/fuzz"
echo "fake" >"$build/fuzz/targets.txt"
cat >"$build/fuzz/fuzz_fake" <<'TARGET'
#!/usr/bin/env bash
if [[ " $* " == *" -fork=3 "* ]]; then
  echo "INFO: -fork=3: fuzzing in separate process(s)"
  echo "#246: cov: 5240 ft: 5240 corp: 289 exec/s 123 oom/timeout/crash: 0/0/0 time: 3s job: 1"
  echo "#84217: cov: 5960 ft: 5286 corp: 307 exec/s 174 oom/timeout/crash: 0/0/0 time: 5s job: 3"
  echo "INFO: exiting: 0 time: 6s"
else
  echo "#1798	DONE   cov: 999 ft: 5237 corp: 333/40Kb exec/s: 449 rss: 182Mb"
  echo "stat::number_of_executed_units: 1798"
fi
TARGET
chmod +x "$build/fuzz/fuzz_fake"
failed=0
for case in 1:1798 3:84217; do
  jobs=${case%%:*} want=${case#*:}
  out=$("$source/fuzz/run" "$build" 1 "$jobs" 2>&1)
  if [[ "$out" != *"1s, $want executions, "* ]]; then
    echo "FAIL: with $jobs job(s), expected $want executions: $out" >&2
    failed=1
  fi
done
exit $failed
