# Stage times for the build and test scripts (sourced, not run). Each stage says when it starts,
# relative to the start of the whole run, and how long it took and what the compiler cache gave
# it when it ends:
#
#   stage "default: build"     # ends the stage before, if any, and starts this one
#   stage_end                  # ends the current stage
#
# A script started by another one (scripts/test runs the others) shares its start time and its
# record (KEVRA_STAGES_STARTED, KEVRA_STAGES_LOG), so that the outermost one can print every
# stage in one table at the end (stages_summary).

if [ -z "${KEVRA_STAGES_STARTED:-}" ]; then
  KEVRA_STAGES_STARTED=$(date +%s)
  export KEVRA_STAGES_STARTED
fi

_stage_name=""
_stage_started=0
_stage_ccache=""

# The compiler cache's counters, as "hits misses uncacheable" (zeros without ccache). Counted
# over the whole cache directory: another build on the same machine at the same time is counted too.
_stage_ccache_counters() {
  command -v ccache >/dev/null 2>&1 || { echo "0 0 0"; return; }
  ccache --print-stats 2>/dev/null | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    $1 ~ /^(called_for_link|called_for_preprocessing|multiple_source_files|compiler_produced_stdout|no_input_file|bad_compiler_arguments|unsupported_compiler_option|unsupported_code_directive|unsupported_source_language|unsupported_environment_variable|could_not_use_precompiled_header|could_not_use_modules|autoconf_test|output_to_stdout|bad_output_file|compiler_produced_empty_output|compiler_produced_no_output|preprocessor_error|compile_failed|internal_error)$/ { other += $2 }
    END { print hits + 0, misses + 0, other + 0 }'
}

stage() {
  stage_end
  _stage_name="$1"
  _stage_started=$(date +%s)
  _stage_ccache=$(_stage_ccache_counters)
  echo "== $_stage_name started at $(date +%H:%M:%S) (+$((_stage_started - KEVRA_STAGES_STARTED))s since start)"
  if [ -n "${KEVRA_STAGES_LOG:-}" ]; then
    printf 'start\t%s\t%s\n' "$_stage_name" "$_stage_started" >>"$KEVRA_STAGES_LOG"
  fi
}

stage_end() {
  [ -n "$_stage_name" ] || return 0
  local now seconds before after
  now=$(date +%s)
  seconds=$((now - _stage_started))
  before=($_stage_ccache)
  after=($(_stage_ccache_counters))
  local hits=$((after[0] - before[0])) misses=$((after[1] - before[1])) other=$((after[2] - before[2]))
  if [ $((hits + misses + other)) -gt 0 ]; then
    echo "== $_stage_name took ${seconds}s (ccache: $hits hits, $misses misses, $other uncacheable)"
  else
    echo "== $_stage_name took ${seconds}s"
  fi
  if [ -n "${KEVRA_STAGES_LOG:-}" ]; then
    printf 'end\t%s\t%s\t%s\t%s\t%s\n' "$_stage_name" "$seconds" "$hits" "$misses" "$other" >>"$KEVRA_STAGES_LOG"
  fi
  _stage_name=""
}

# One line per stage, in the order they started: elapsed seconds and compiler cache figures.
# A stage that never ended (its script failed in it) shows as such, with the time until now.
stages_summary() {
  [ -n "${KEVRA_STAGES_LOG:-}" ] && [ -f "$KEVRA_STAGES_LOG" ] || return 0
  local now
  now=$(date +%s)
  echo
  echo "Stages (total $((now - KEVRA_STAGES_STARTED))s):"
  awk -F'\t' -v now="$now" -v t0="$KEVRA_STAGES_STARTED" '
    $1 == "start" { n++; name[n] = $2; at[n] = $3; open[$2] = n }
    $1 == "end" && ($2 in open) { i = open[$2]; delete open[$2]; secs[i] = $3; cc[i] = ($4 + $5 + $6 > 0) ? sprintf("%5d %6d %11d", $4, $5, $6) : "" }
    END {
      printf "  %-42s %8s %7s  %5s %6s %11s\n", "stage", "start", "took", "hits", "misses", "uncacheable"
      for (i = 1; i <= n; i++) {
        took = (i in secs) ? secs[i] "s" : (now - at[i]) "s, did not finish"
        printf "  %-42s %7ss %7s  %s\n", name[i], "+" (at[i] - t0), took, cc[i]
      }
    }' "$KEVRA_STAGES_LOG"
}
