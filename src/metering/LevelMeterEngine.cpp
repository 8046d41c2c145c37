/*
 * Turns each audio block into two channels of decibel readings, runs them through ramps that rise
 * at once and fall over a set time, and hands the results to the message thread. A block first
 * takes over any fall made while idle, then pending options, then advances the ramps, measures,
 * checks for clipping and publishes. The message thread works on its own copy of the ramps, and
 * when no blocks come it lowers that copy and sends it back. A version number decides whose ramps
 * count: a returned fall is used only if nothing was published in between.
 */
#include "metering/LevelMeterEngine.h"

namespace Quorvin
{
namespace
{
// Decay times come from saved files too: anything not a sane number of seconds falls at once.
int rampLength (double seconds, double sampleRate) noexcept
{
    // The negated comparison also turns away a sample rate that is not a number. A result of 0
    // makes a ramp jump straight to its target.
    if (! std::isfinite (seconds) || seconds <= 0.0 || ! (sampleRate > 0.0))
        return 0;

    // The cap of 600 seconds keeps the product inside an int: at 48000 Hz it gives at most
    // 28,800,000 samples.
    return (int) std::floor (juce::jmin (seconds, 600.0) * sampleRate);
}
} // namespace

LevelMeterEngine::LevelMeterEngine()
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto c = (size_t) ch;
        // A ramp starts at 0 by default, which here would mean 0 dB and count as a clip, so every
        // value is set to the floor before anything reads it.
        measuredDb[c] = heldMaxDb[c] = secondaryDb[c] = floorDb;
        levelRamps[c].setCurrentAndTargetValue (floorDb);
        peakRamps[c].setCurrentAndTargetValue (floorDb);
        publishedLevelDb[c].store (floorDb);
        publishedPeakDb[c].store (floorDb);
        publishedHeldMaxDb[c].store (floorDb);
        clipSinceLastLook[c].store (false);
    }

    // The message thread's copy starts equal to the audio side's, so a tick that comes before any
    // block also begins at the floor.
    idle.levelRamps = levelRamps;
    idle.peakRamps = peakRamps;

    // Measurable before the first prepare, at the meters' own default rate.
    truePeakMeter.prepare (numChannels, 44100.0, 512);
}

void LevelMeterEngine::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // Whatever the ticks let fall while no audio ran is where the new device starts.
    takeFallenBallistics();
    LevelMeterOptions pending;

    // Options are applied while the old rate is still set; the loop below then works out both ramp
    // lengths again for the new rate.
    if (pendingOptions.take (pending))
        applyOptions (pending);

    sampleRate = newSampleRate;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        levelRamps[c].reset (rampLength (options.levelDecayTime, sampleRate));
        peakRamps[c].reset (rampLength (options.peakDecayTime, sampleRate));
    }

    loudnessMeter.prepareToPlay (sampleRate, numChannels, samplesPerBlock, 33);
    truePeakMeter.prepare (numChannels, sampleRate, samplesPerBlock);
    // Publishing also raises the version, so a fall computed from the state before this call no
    // longer matches and is dropped.
    publish();
}

void LevelMeterEngine::setOptions (const LevelMeterOptions& newOptions) noexcept
{
    // A falling idle meter takes new decay times at once too.
    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        // The comparison needs the previous options, so messageOptions is overwritten only after
        // this loop. Retiming stops a ramp, hence it happens only when its own time changed; the
        // next idle tick aims it at the floor again.
        if (newOptions.levelDecayTime != messageOptions.levelDecayTime)
            retime (idle.levelRamps[c], newOptions.levelDecayTime);

        if (newOptions.peakDecayTime != messageOptions.peakDecayTime)
            retime (idle.peakRamps[c], newOptions.peakDecayTime);
    }

    messageOptions = newOptions;
    pendingOptions.publish (newOptions);
}

void LevelMeterEngine::takeFallenBallistics() noexcept
{
    Ballistics fallen;

    // Only a fall from the state the audio side still holds: a block measured since wins.
    if (fallenBallistics.take (fallen) && fallen.version == stateVersion)
    {
        levelRamps = fallen.levelRamps;
        peakRamps = fallen.peakRamps;
    }
}

void LevelMeterEngine::fallWhileIdle (bool deckAudioRunning) noexcept
{
    // A newly read state replaces the idle copy whole, so the getters go back to the published
    // values and the silence is counted from zero.
    if (publishedBallistics.read (idle))
    {
        idleFalling = false;
        quietTicks = 0;
        return;
    }

    // The quiet time counts from the later of the last block and the flag going off.
    if (deckAudioRunning)
    {
        quietTicks = 0;
        return;
    }

    ++quietTicks;

    // A block can last longer than a tick, and a sound server with a large period takes several
    // blocks at once and then none for a while: only a longer silence means nobody renders the
    // deck. The first fall then takes up the whole quiet time, as silent blocks would have.
    const int tickSamples = (int) (sampleRate / 30.0);
    // At 44100 Hz a tick counts as 1470 samples and the 0.25 s gap as 11025. Seven quiet ticks
    // give 10290, still too few; the eighth gives 11760 and starts the fall, unless the last block
    // was longer than that.
    const auto quietSamples = (int64_t) quietTicks * tickSamples;
    const auto longestGap = juce::jmax ((int64_t) idle.lastBlockLength, (int64_t) (sampleRate * longestRenderGapSeconds));

    if (! idleFalling && quietSamples < longestGap)
        return;

    // quietTicks has already been counted up here, so if another type is chosen later, the first
    // fall covers this time as well.
    if (messageOptions.meterType == MeterType::lufsMeter && messageOptions.lufsType == integratedLufs)
        return;

    const int fallSamples = idleFalling ? tickSamples : (int) quietSamples;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (auto* ramp : { &idle.levelRamps[c], &idle.peakRamps[c] })
        {
            // Aiming at the floor on every tick does not restart the fall, because a ramp ignores
            // a target it already has.
            follow (*ramp, floorDb);
            ramp->skip (fallSamples);
        }
    }

    idleFalling = true;
    // The copy still carries the version it was read with, which is what lets the audio side tell
    // whether it is current.
    fallenBallistics.publish (idle);
}

float LevelMeterEngine::getLevelDb (int channel) const noexcept
{
    return idleFalling ? idle.levelRamps[index (channel)].getCurrentValue()
                       : publishedLevelDb[index (channel)].load (std::memory_order_relaxed);
}

float LevelMeterEngine::getPeakDb (int channel) const noexcept
{
    return idleFalling ? idle.peakRamps[index (channel)].getCurrentValue()
                       : publishedPeakDb[index (channel)].load (std::memory_order_relaxed);
}

void LevelMeterEngine::retime (Ramp& ramp, double seconds) noexcept
{
    // The new length applies from here; the ramp stops where it is.
    const float now = ramp.getCurrentValue();
    ramp.reset (rampLength (seconds, sampleRate));
    ramp.setCurrentAndTargetValue (now);
}

void LevelMeterEngine::applyOptions (const LevelMeterOptions& newOptions) noexcept
{
    // The count is compared for inequality, so several requests made between two blocks lead to
    // one reset, and wrapping past the largest value does no harm.
    const bool resetAsked = newOptions.resetCount != options.resetCount || newOptions.meterType != options.meterType;
    const bool levelRetimed = newOptions.levelDecayTime != options.levelDecayTime;
    const bool peakRetimed = newOptions.peakDecayTime != options.peakDecayTime;
    options = newOptions;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        if (levelRetimed)
            retime (levelRamps[c], options.levelDecayTime);

        if (peakRetimed)
            retime (peakRamps[c], options.peakDecayTime);
    }

    if (resetAsked)
    {
        resetMeasurement();
        publish(); // before the count, so a reader who sees the count sees the cleared values
    }

    // Pairs with the acquire load in isResetPending. It is stored even without a reset, when the
    // count is simply unchanged.
    appliedResetCount.store (options.resetCount, std::memory_order_release);
}

// Sets values but leaves the ramp lengths alone, so the decay times survive a reset.
void LevelMeterEngine::resetMeasurement() noexcept
{
    clipLatched = false;
    loudnessMeter.reset();
    truePeakMeter.reset();

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        levelRamps[c].setCurrentAndTargetValue (floorDb);
        peakRamps[c].setCurrentAndTargetValue (floorDb);
        heldMaxDb[c] = floorDb;
        clipSinceLastLook[c].store (false, std::memory_order_relaxed);
    }
}

float LevelMeterEngine::toMeterDb (float magnitude) noexcept
{
    return juce::jmax (floorDb, magnitudeToDb (magnitude));
}

// With a 0.5 s decay at 44100 Hz, a ramp at -20 given -30 falls 10 dB over 22050 samples; given -6
// it jumps there. Repeating the same lower value lets the running fall finish.
void LevelMeterEngine::follow (Ramp& ramp, float value) noexcept
{
    // Rises at once; falls linearly, re-aimed at each new lower value over the full decay time.
    if (value >= ramp.getCurrentValue())
        ramp.setCurrentAndTargetValue (value);
    else
        ramp.setTargetValue (value);
}

void LevelMeterEngine::measureBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    // The fall has to come before the options: its ramps may have the old lengths, and a reset in
    // applyOptions publishes a new version that would make it stale.
    takeFallenBallistics();
    LevelMeterOptions pending;

    if (pendingOptions.take (pending))
        applyOptions (pending);

    if (block.buffer == nullptr || block.numSamples <= 0)
        return;

    auto& buffer = *block.buffer;
    const int blockChannels = buffer.getNumChannels();

    // Such a block changes no reading and publishes nothing, though options taken above have
    // already been applied.
    if (blockChannels > numChannels || blockChannels < 1)
        return;

    const int n = block.numSamples;
    const int type = options.meterType;
    lastBlockLength = n;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        // The block's time passes before its level is fed in, so a fall that starts with this
        // block first shows at the next one.
        levelRamps[c].skip (n);
        peakRamps[c].skip (n);
    }

    if (type == MeterType::truePeakMeter || type == MeterType::lufsTruePeakMeter)
        truePeakMeter.process (block);

    if (type == MeterType::lufsMeter || type == MeterType::lufsTruePeakMeter)
    {
        loudnessMeter.processBlock (block);
        const float loudness = options.lufsType == shortTermLufs ? loudnessMeter.getShortTermLoudness()
                             : options.lufsType == integratedLufs ? loudnessMeter.getIntegratedLoudness()
                                                                  : loudnessMeter.getMomentaryLoudness();
        const float v = juce::jmax (floorDb, loudness);

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            // Loudness is one value for the whole programme, so both channels get it, and it is
            // set directly without any decay.
            levelRamps[c].setCurrentAndTargetValue (v);

            if (type == MeterType::lufsMeter)
            {
                peakRamps[c].setCurrentAndTargetValue (v);
                // Here the held value is the current loudness, not a maximum.
                heldMaxDb[c] = v;
            }
        }
    }

    for (int ch = 0; ch < blockChannels; ++ch)
    {
        const auto c = (size_t) ch;

        switch (type)
        {
            case MeterType::peakMeter:
            case MeterType::rmsMeter:
                measuredDb[c] = toMeterDb (type == MeterType::peakMeter ? buffer.getMagnitude (ch, block.startSample, n)
                                                             : buffer.getRMSLevel (ch, block.startSample, n));
                follow (levelRamps[c], measuredDb[c]);
                follow (peakRamps[c], measuredDb[c]);
                break;

            case MeterType::rmsPeakMeter:
                measuredDb[c] = toMeterDb (buffer.getMagnitude (ch, block.startSample, n));
                secondaryDb[c] = toMeterDb (buffer.getRMSLevel (ch, block.startSample, n));
                follow (levelRamps[c], secondaryDb[c]);
                follow (peakRamps[c], measuredDb[c]);
                break;

            case MeterType::truePeakMeter:
                measuredDb[c] = juce::jmax (floorDb, truePeakMeter.channelLevelsDb[c]);
                follow (levelRamps[c], measuredDb[c]);
                follow (peakRamps[c], measuredDb[c]);
                break;

            case MeterType::lufsTruePeakMeter:
            {
                const float t = juce::jmax (floorDb, truePeakMeter.channelLevelsDb[c]);
                follow (peakRamps[c], t);
                heldMaxDb[c] = juce::jmax (heldMaxDb[c], t);
                break;
            }

            default:
                break;
        }

        // The test depends on the numeric order of the types: any type between these bounds must
        // have filled measuredDb in the switch above.
        if (type >= MeterType::peakMeter && type <= MeterType::rmsPeakMeter)
            heldMaxDb[c] = juce::jmax (heldMaxDb[c], measuredDb[c]);
    }

    // Copying the whole ramp, not just its value, makes the second channel fall in step with the
    // first and raise the same clip flag below.
    if (blockChannels == 1)
    {
        heldMaxDb[1] = heldMaxDb[0];
        levelRamps[1] = levelRamps[0];
        peakRamps[1] = peakRamps[0];
    }

    // Every block is looked at, so a clip that lasts one block is never missed between ticks.
    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        // The falling reading is tested, not the raw block. After a +6 dB peak and then silence, a
        // 3 s decay drops about 25 dB per second, so the channel keeps flagging a clip for roughly
        // 0.24 s.
        const float reading = type == MeterType::lufsMeter ? levelRamps[c].getCurrentValue() : peakRamps[c].getCurrentValue();

        if (type >= MeterType::peakMeter && type <= MeterType::lufsTruePeakMeter && reading >= 0.0f)
        {
            clipLatched = true;
            clipSinceLastLook[c].store (true, std::memory_order_relaxed);
        }
    }

    publish();
}

// The single readings are separate atomics and may be seen from different blocks; the ramps travel
// together with their version, so an idle fall starts from one consistent state.
void LevelMeterEngine::publish() noexcept
{
    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        publishedLevelDb[c].store (levelRamps[c].getCurrentValue(), std::memory_order_relaxed);
        publishedPeakDb[c].store (peakRamps[c].getCurrentValue(), std::memory_order_relaxed);
        publishedHeldMaxDb[c].store (heldMaxDb[c], std::memory_order_relaxed);
    }

    publishedClipLatched.store (clipLatched, std::memory_order_relaxed);

    Ballistics now;
    now.levelRamps = levelRamps;
    now.peakRamps = peakRamps;
    now.version = ++stateVersion;
    now.lastBlockLength = lastBlockLength;
    publishedBallistics.write (now);
}
} // namespace Quorvin
