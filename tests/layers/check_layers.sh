#!/usr/bin/env bash
# Every #include of our own between folders of src/ goes down this list, never up:
# a folder may include itself and the folders before it. The order is the README's Layout.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
src="${1:?usage: check_layers.sh SOURCE_DIR}/src"
order=(. errors text async third_party platform logging flexible_id net config hub_link
       telegram/model telegram/api telegram/hub telegram/view telegram/session
       http mcp mcp/http_server registry server hub_front bridge autostart doctor main)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
while IFS=: read -r file included; do
    [ -f "$src/$included" ] || continue  # not ours
    rel="${file#"$src"/}"
    from="${rel%/*}"; [ "$from" != "$rel" ] || from=.
    to="${included%/*}"; [ "$to" != "$included" ] || to=.
    if [ -z "${rank[$from]+x}" ]; then
        echo "$rel: folder $from is not in the layer order" >&2
        status=1
    elif [ -z "${rank[$to]+x}" ] || [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
        echo "$rel includes $included: $to is above $from" >&2
        status=1
    fi
done < <(find "$src" \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z |
         xargs -0 sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/; T; F; p' |
         paste -d: - -)
exit "$status"
