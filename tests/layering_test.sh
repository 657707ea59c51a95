#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The folders of src/ are layers, lowest first; a file may include its own
# layer and those below it, never one above. A folder without a place here
# fails too, so that a new one is given its floor on purpose.
#   layering_test.sh SOURCE_DIR
set -euo pipefail
src=$1/src
layers=(base wait sensors backends loop tablet control check tavoctl)

declare -A floor
for i in "${!layers[@]}"; do floor[${layers[$i]}]=$i; done
top=${#layers[@]}  # main.cpp, at the root of src/, sits above them all

status=0
for dir in "$src"/*/; do
    name=$(basename "$dir")
    if [[ -z ${floor[$name]+set} ]]; then
        echo "src/$name/ has no place among the layers (${layers[*]})"
        status=1
    fi
done

while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    here=$top
    [[ $relative == */* ]] && here=${floor[${relative%%/*}]:-$top}
    while IFS=: read -r line include; do
        target=${include#*\"}
        target=${target%%/*}
        [[ -n ${floor[$target]+set} ]] || continue
        if (( floor[$target] > here )); then
            echo "src/$relative:$line includes $target/, a layer above its own"
            status=1
        fi
    done < <(grep -n '^#include "[a-z_]*/' "$file" || true)
done < <(find "$src" -name '*.[ch]pp' -print0)

exit $status
