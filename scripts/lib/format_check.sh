#!/usr/bin/env bash
# Fails, naming each place, where a C++ file of the tree differs from the project's .clang-format.
# Formatting a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
echo "== Formatting ($(clang-format --version))"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "every C++ file is formatted"
