# SPDX-License-Identifier: MIT
# Shared by the packaging checks: failing, skipping, and the option list that
# the installed binary's --help gives, which every other artefact must cover.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# CTest counts exit status 77 as skipped (SKIP_RETURN_CODE).
skip() {
    echo "SKIP: $*"
    exit 77
}

need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
    done
}

# Every long and short option form that `tavo --help` lists, one a line.
help_options() {
    local help
    help=$("$1/bin/tavo" --help) || fail "tavo --help failed"
    grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' <<<"$help" | tr -d ' ,' | sort -u
}

# Fails unless every option form of --help occurs as a word in the text.
expect_every_option() {
    local what=$1 prefix=$2 text=$3 option missing=()
    while read -r option; do
        grep -qE -- "(^|[^A-Za-z-])${option}([^A-Za-z-]|$)" <<<"$text" || missing+=("$option")
    done < <(help_options "$prefix")
    ((${#missing[@]} == 0)) || fail "$what lacks ${missing[*]}"
}
