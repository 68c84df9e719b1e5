#!/usr/bin/env bash
# Uses qx-defaults the way a new user would, each step a new run of the program, in a fresh home
# folder with no XDG variables. Usage: try_as_new_user.sh QX_DEFAULTS
set -euo pipefail
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
domain=com.tessaron.drennor
failures=0

# expect WHAT STATUS OUTPUT -- ARGS...: one run, its exit status and what it printed (both streams);
# with "--first" in place of "--" only the first line printed counts.
expect() {
  local what=$1 status=$2 output=$3 mode=$4
  shift 4
  local got rc=0
  got=$("$tool" "$@" 2>&1) || rc=$?
  if [ "$mode" = "--first" ]; then got=$(head -n 1 <<< "$got"); fi
  if [ "$rc" != "$status" ] || [ "$got" != "$output" ]; then
    printf 'FAIL %s: qx-defaults %s\n  status %s (wanted %s)\n  printed: %s\n  wanted:  %s\n' \
      "$what" "$*" "$rc" "$status" "$got" "$output"
    failures=$((failures + 1))
  fi
}

expect "nothing yet" 1 "Domain $domain does not exist" -- read $domain
expect "no key yet" 1 "Domain $domain does not exist" -- read $domain QXAnalyticsDisabled
expect "write a Boolean" 0 "" -- write $domain QXAnalyticsDisabled -bool YES
expect "read it back" 0 "1" -- read $domain QXAnalyticsDisabled
expect "write an integer" 0 "" -- write $domain count -int -42
expect "write a real" 0 "" -- write $domain scale -float 1.5
expect "write a string" 0 "" -- write $domain greeting -string "hello there"
expect "write a dictionary" 0 "" -- write $domain QXLogManagerComponentLevels -dict sorvik_net -int 4 "qx log" name
expect "read the integer" 0 "-42" -- read $domain count
expect "read the real" 0 "1.5" -- read $domain scale
expect "read the string" 0 "hello there" -- read $domain greeting
expect "read the dictionary" 0 $'{\n    "qx log" = name;\n    sorvik_net = 4;\n}' -- read $domain QXLogManagerComponentLevels
expect "replace a value" 0 "" -- write $domain QXAnalyticsDisabled -bool false
expect "read the replacement" 0 "0" -- read $domain QXAnalyticsDisabled
expect "delete a key" 0 "" -- delete $domain greeting
expect "a deleted key is gone" 1 "The domain/default pair of ($domain, greeting) does not exist" -- read $domain greeting
expect "delete a missing key" 1 $'Domain ('$domain$') not found.\nDefaults have not been changed.' -- delete $domain greeting
expect "read the domain" 0 $'{\n    QXAnalyticsDisabled = 0;\n    QXLogManagerComponentLevels = {\n        "qx log" = name;\n        sorvik_net = 4;\n    };\n    count = -42;\n    scale = 1.5;\n}' -- read $domain
expect "a bad integer" 2 'qx-defaults: "twelve" is no int value' --first write $domain count -int twelve
expect "an unknown type" 2 'qx-defaults: unknown value type "-date"' --first write $domain count -date now
expect "a dictionary key without value" 2 'qx-defaults: the dictionary key "k" has no value' --first write $domain d -dict k
expect "an unknown command" 2 'qx-defaults: unknown command "remove"' --first remove $domain
expect "a path for a domain" 1 "qx-defaults: \"../escape\" is not a bundle identifier" -- read ../escape
expect "delete the domain" 0 "" -- delete $domain
expect "the domain is gone" 1 "Domain $domain does not exist" -- read $domain

# The file the program itself reads: binary, where a new user's preferences folder is.
file="$home/.config/$domain.plist"
if [ -e "$file" ]; then
  echo "FAIL: $file is still there after the domain was deleted"; failures=$((failures + 1))
fi
"$tool" write $domain probe -string x >/dev/null
if [ "$(head -c 8 "$file")" != "bplist00" ]; then
  echo "FAIL: $file is not a binary property list"; failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures step(s) failed"
  exit 1
fi
echo "every step as expected"
