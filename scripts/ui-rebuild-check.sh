#!/usr/bin/env bash
# Shows that one build after a `.ui` edit gives the new text: for each target below, puts a marker
# into the first text of one of its `.ui` files, builds that target once, and looks for the marker
# in the target's objects; then puts the file back and builds once more, after which the marker
# must be gone. The file is restored on any exit. Usage: scripts/ui-rebuild-check.sh [preset]
# (default ci, configured already). Exit status 1 when a build left a stale text.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
build_dir=build/$preset
[ -f "$build_dir/build.ninja" ] || { echo "configure first: cmake --preset $preset" >&2; exit 2; }

# target, its folder under the build tree, one of its .ui files (every target with .ui files that
# has a text)
cases=(
  "ServerBoardingUI_v2_tests app/libs/ServerBoardingUI_v2 app/libs/ServerBoardingUI_v2/tests/QXTestBoardingPane.ui"
  "TessaronPanes app/libs/ServerBoardingUI_v2/TessaronPanes app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/QXAccessibilityPermissionsViewController.ui"
  "ConnectPanes app/libs/ServerBoardingUI_v2/ConnectPanes app/libs/ServerBoardingUI_v2/ConnectPanes/Connect/QXConnectViewController.ui"
  "VexaPanes app/libs/ServerBoardingUI_v2/VexaPanes app/libs/ServerBoardingUI_v2/VexaPanes/Forms/VXSetupViewController.ui"
  "AboutUI app/libs/AboutUI app/libs/AboutUI/QXAboutWindowController.ui"
  "ServerPreferencesUI app/libs/ServerPreferencesUI app/libs/ServerPreferencesUI/QXPreferencesWindowController.ui"
  "ServerInternalMenu app/libs/ServerInternalMenu app/libs/ServerInternalMenu/QXStressDogWindowController.ui"
  "L10nWidgets_tests app/libs/L10n app/libs/L10n/Foundation/tests/fixtures/l10n_fixture.ui"
  "boarding_gallery tests/app/boarding_gallery tests/app/boarding_gallery/QXGalleryWelcomePane.ui"
)

saved=$(mktemp -d)
restore() {
  for path in "$saved"/*.path; do
    [ -f "$path" ] && cp -p "${path%.path}" "$(cat "$path")"
  done
  rm -rf "$saved"
}
trap restore EXIT

# Whether the target's library or program (under its folder) holds the text.
holds() {
  local dir=$1 target=$2 text=$3
  find "$build_dir/$dir" \( -name "lib$target.a" -o -name "$target" \) -type f -print0 |
    xargs -0 -r grep -q -a -F -- "$text"
}

status=0
index=0
for entry in "${cases[@]}"; do
  read -r target dir ui <<<"$entry"
  if [ ! -f "$ui" ]; then
    echo "skip $target: no $ui"
    continue
  fi
  index=$((index + 1))
  cp -p "$ui" "$saved/$index"
  echo "$ui" >"$saved/$index.path"
  marker="UiRebuildMarker$$x$index"
  # The first text of the file takes the marker.
  MARKER=$marker perl -0pi -e 's{(<string(?: notr="true")?>)([^<]+)(</string>)}{$1$2 $ENV{MARKER}$3}' "$ui"
  grep -q "$marker" "$ui" || { echo "skip $target: no text in $ui"; continue; }
  cmake --build --preset "$preset" --target "$target" -j4 >"$saved/build.log" 2>&1 ||
    { tail -20 "$saved/build.log"; exit 2; }
  if holds "$dir" "$target" "$marker"; then edited=yes; else edited=no; fi
  cp -p "$saved/$index" "$ui"
  touch "$ui"  # the restored file is newer than the outputs made from the edit
  cmake --build --preset "$preset" --target "$target" -j4 >"$saved/build.log" 2>&1 ||
    { tail -20 "$saved/build.log"; exit 2; }
  if holds "$dir" "$target" "$marker"; then
    restored=no
  else
    restored=yes
  fi
  rm -f "$saved/$index" "$saved/$index.path"
  if [ "$edited" = yes ] && [ "$restored" = yes ]; then
    echo "ok   $target: one build gave the edited text of $(basename "$ui"), one more the restored text"
  else
    echo "FAIL $target: edited text after one build: $edited; restored text after one build: $restored"
    status=1
  fi
done
exit $status
