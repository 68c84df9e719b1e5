#!/bin/sh
# Writes into the preferences folder $1 the user defaults of someone who has connected a tablet
# before and closed the welcome for good (known_user.h's, for the shell programs).
mkdir -p "$1"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
  '<plist version="1.0"><dict><key>QXDidConnectFirstTimeDate_v2</key><date>2026-01-01T00:00:00Z</date><key>applicationGuessCanAccessScreen</key><string>000</string><key>QXDontShowWelcome</key><true/></dict></plist>' \
  >"$1/com.tessa-hq.TessaronDrennorMac.plist"
