# Helpers for the program tests: a scratch folder removed on exit, and checks
# that print what went wrong.
set -u
VELMORA=$1
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/velmora-app-test-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
FAILURES=0

fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

# expect_line FILE TEXT: FILE has a line that is exactly TEXT.
expect_line() {
  if grep -qxF -- "$2" "$1"; then pass "line '$2'"; else fail "no line '$2' in $1:"; sed 's/^/    /' "$1"; fi
}

# expect_rc ACTUAL EXPECTED WHAT
expect_rc() {
  if [ "$1" -eq "$2" ]; then pass "$3 returns $2"; else fail "$3 returned $1, expected $2"; fi
}

finish() {
  if [ "$FAILURES" -eq 0 ]; then echo "all checks passed"; exit 0; fi
  echo "$FAILURES check(s) failed"; exit 1
}
