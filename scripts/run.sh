#!/usr/bin/env bash
# Builds VX-7 and tells where the plug-ins are and how to install them for a host.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX7_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target VX7_VST3 VX7_LV2 VX7_Standalone

art="$build/VX7_artefacts/Release"
cat <<MSG

VX-7 is built.
  VST3:       $art/VST3/VX-7.vst3
  LV2:        $art/LV2/VX-7.lv2
  Standalone: $art/Standalone/VX-7

Install for your user, so hosts find the plug-ins:
  mkdir -p ~/.vst3 ~/.lv2
  cp -r "$art/VST3/VX-7.vst3" ~/.vst3/
  cp -r "$art/LV2/VX-7.lv2" ~/.lv2/
MSG
