#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build (each test in its own
# process, then the whole binary in one, then every benchmark once), one under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the tests that run two threads under ThreadSanitizer.
# Windows run under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# A shared compiler cache serves a clone in any folder.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

under_xvfb () {
  xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
}

# Tests that measure continuity under a thread race run alone, after the others: with the whole
# suite in parallel (under the sanitizers above all) the machine, not the code, decides them. So do
# the tests that press keys through a window: other test processes on the display take its focus.
# The sample-exact playback test too: a read-ahead thread starved for most of a second leaves the
# device a short gap, which is what a starved machine should hear, but not what the test compares;
# and so do the deck tests that listen for gaps and steps across loop wraps, seeks and the limiter.
alone='^(TimeStretchProcessor\.OptionChangesWhileRenderingStayContinuous|CommandLinePlayback\.DeviceReceivesTheFileAfterMasterGain'
alone+='|Commands\.TabMovesFocusBetweenPlaylistAndWaveformOfTheCurrentDeck|TitleBar\.MainMenuIsDrawnInTheWindowsLook'
alone+='|MainMenuDecks\.TheCurrentDeckTakesTheKeysAfterTheMenuAddsOrDeletesADeck'
alone+='|DeckEffects\.(LoopWrapsPlayOnWithoutSilenceOrStep|LimiterHoldsEveryHeardSampleFromPlayToTheTrackEnd|SeeksCrossFadeWithoutStep'
alone+='|LoopEndAtTheTrackEndGoesOnAtTheReplayMarker|SeeksWithTimePitchOnLeaveNoStep|SeekAheadOfTheReadAheadFadesInWhenTheDataArrives)'
alone+='|ReadAheadBufferSource\.LoopWrapsSampleExactInTheSameBlock)$'

run_ctest () {
  local dir=$1; shift
  (cd "$dir" && under_xvfb ctest --output-on-failure -j"$jobs" --timeout 300 -E "$alone" "$@" \
     && under_xvfb ctest --output-on-failure --timeout 300 -R "$alone")
}

run_suite () {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" -DQUORVIN_BUILD_BENCH=ON
  cmake --build "$dir" -j"$jobs"
  run_ctest "$dir"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The binary whole, in one process: what one test leaves behind must not decide another.
(cd build/tests && under_xvfb ./quorvin_tests)

# Every benchmark once, briefly, so none rots: a crash fails, a figure never does.
cmake --build build --target quorvin_bench -j"$jobs"
under_xvfb ./build/bench/quorvin_bench --benchmark_min_time=0.01 --benchmark_repetitions=1

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_SANITIZE=ON

# ThreadSanitizer, for the tests where two threads meet: the render against marker moves, deck
# changes and meter resets, the effects' and the stretcher's hand-overs, export, the read-ahead,
# and the worker threads of analysis, update checks and the instance channel.
threaded='^(WaveformView\.TheAudioThreadNeverSeesAnInvertedLoopWhileMarkersMove'
threaded+='|MainComponent\..*|OutputEq\..*|RealtimeHandover\..*|TrackInfo\..*|CommandLinePlayback\..*'
threaded+='|HostFixture\.RendersSilenceWhileDecksChangeUnderAnAudioThread|OutputPath\..*'
threaded+='|LevelMeter\.ResetsAndOptionChangesWhileTheAudioThreadMeasures|Limiter(Reading|Processor)\..*'
threaded+='|SpectrumAnalyser\.PushingFromTheAudioThreadWhileTicking'
threaded+='|TimeStretchProcessor\..*|TimeStretchPanel\.(SemitonesHeardAsPitchWhileOptionsChangeUnderRendering|ExportInstanceTakesTheDecksVariSpeedPair)'
threaded+='|EQBandFilter\.HandsOverOnStateAndSettingsAndNeverAllocates|Equaliser\.BandListChangesWhileAnotherThreadProcesses'
threaded+='|DeckEffects\..*|AudioFileExportComponent\..*|ReadAheadBufferSource\..*|TrackDeck\..*'
threaded+='|BatchAnalysis\.(AnalysesTheUnanalysedRowsOfTheSelection|CancelSkipsOneFileAndCancelAllEndsTheBatch|RowsAndPlaylistMayGoDuringAnalysis)'
threaded+='|BatchAnalysis\.RowsStillBeingReadCanBeAnalysed|PlaylistComponent\.(RowsMayChangeWhileTheirDetailsAreRead|RowsInsertedAboveWaitingRowsAreFilledFirst|NextAndPreviousStepOverRowsStillWaitingThatCannotBeRead)|PlaylistFile\..*|PlaylistRowMenu\..*'
threaded+='|UpdateChecker\..*|SingleInstance\..*|DeviceReturn\..*|AlsaOutputDevice\.PlaysInTheBestSampleFormatACardOffers'
threaded+='|DeckAudioFormats\.(ReadersOfOneFileMadeOnSeveralThreadsAgree|AnMp3OpenedAgainIsNotReadThroughAgain|AReleaseDuringALongDecodeForwardIsQuick))$'

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_TSAN=ON -DQUORVIN_BUILD_BENCH=OFF
cmake --build build-tsan -j6
# gcc's ThreadSanitizer cannot start where the kernel randomises mappings with more than 28 bits;
# without address randomisation it starts anywhere. The seamless-loop test's figures are not judged
# at this pace: its threads meet in the loop tests that run here, and its sound in the runs above.
(cd build-tsan && under_xvfb setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs" --timeout 300 \
   -R "$threaded" -E "$alone" \
   && under_xvfb setarch "$(uname -m)" -R ctest --output-on-failure --timeout 300 \
   -R '^(TimeStretchProcessor\.OptionChangesWhileRenderingStayContinuous|CommandLinePlayback\.DeviceReceivesTheFileAfterMasterGain|DeckEffects\.(LimiterHoldsEveryHeardSampleFromPlayToTheTrackEnd|SeeksCrossFadeWithoutStep|LoopEndAtTheTrackEndGoesOnAtTheReplayMarker|SeeksWithTimePitchOnLeaveNoStep|SeekAheadOfTheReadAheadFadesInWhenTheDataArrives)|ReadAheadBufferSource\.LoopWrapsSampleExactInTheSameBlock)$')

bash scripts/fuzz.sh
