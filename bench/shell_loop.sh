#!/bin/bash
# SPDX-License-Identifier: MIT
# The cheapest polling loop a user might write instead of tavo: the read
# builtin on the three axis files, integer comparisons, no forks, no sleep
# (like tavo with --sleep 0). It only decides; it rotates nothing.
#   shell_loop.sh X_FILE Y_FILE Z_FILE
x_file=$1 y_file=$2 z_file=$3
current=normal
while :; do
    read -r x <"$x_file"
    read -r y <"$y_file"
    read -r z <"$z_file"
    if ((y < -500)); then
        chosen=normal
    elif ((y > 500)); then
        chosen=inverted
    elif ((x < -500)); then
        chosen=right
    elif ((x > 500)); then
        chosen=left
    else
        chosen=$current
    fi
    if [[ $chosen != "$current" ]]; then
        current=$chosen
    fi
done
