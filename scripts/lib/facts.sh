# The product's facts for the shell scripts (sourced, not run), read from their one home,
# cmake/BuildSettings.cmake, rather than repeated here:
#
#   product=$(kevra_fact KEVRA_PRODUCT_NAME)     # the product's name
#   host=$(kevra_fact KEVRA_LOOPBACK_HOST)       # the loopback address of the local listeners
#
# A fact is a line of its own there, set(NAME value) or set(NAME "value"), without CACHE: the
# build settings a build can change are the build tree's, not these. Fails, saying so, when the
# name is not set exactly once that way.

_kevra_facts_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/BuildSettings.cmake"

kevra_fact() {
  local values
  values=$(sed -nE "s/^set\($1 (\"([^\"]*)\"|([^ \")]+))\)$/\2\3/p" "$_kevra_facts_file")
  if [ -z "$values" ] || [ "$(printf '%s\n' "$values" | wc -l)" -ne 1 ]; then
    echo "kevra_fact: $1 is not set once with a plain set() in cmake/BuildSettings.cmake" >&2
    return 1
  fi
  printf '%s\n' "$values"
}
