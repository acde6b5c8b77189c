#!/bin/sh
# Removes the installed application, the user's write directory and downloaded updates.
# KEL_APP_DIR names another installed bundle (a staged build, a test).
set -eu
app="${KEL_APP_DIR:-/Applications/KelApp.app}"
home="${HOME:?HOME is not set}"
for target in "$app" "$home/.wisp" "$home/installer"; do
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -rf -- "$target"
    echo "removed $target"
  fi
done
