/*
 * Runs audio through Rubber Band, live from a source or block by block for an export, and lets
 * ratios and options change while it plays. The message thread builds and frees stretchers; the
 * audio thread picks up offers, ratios and clear requests at the start of a block and puts
 * replaced stretchers into retired slots. New options warm up in a second stretcher beside the
 * current one and are then cross-faded in, with a third queued if a fade is already under way.
 * renderLock guards the structural changes, and the live path merely tries it, giving silence when
 * it is taken.
 */
#include "effects/TimeStretchProcessor.h"

#include <rubberband/RubberBandStretcher.h>

namespace Quorvin
{
// The header's constants repeat the library's flag values; these checks stop the build if the two
// ever differ.
static_assert (TimeStretchProcessor::realTimeOption == RubberBand::RubberBandStretcher::OptionProcessRealTime);
static_assert (TimeStretchProcessor::channelsTogetherOption == RubberBand::RubberBandStretcher::OptionChannelsTogether);

// Wraps the library object so that its type stays out of the header. It starts at neutral ratios,
// and buildStretcher applies the real ones.
struct TimeStretchProcessor::Stretcher
{
    Stretcher (size_t rate, size_t channels, int optionWord)
        : rb (rate, channels, static_cast<RubberBand::RubberBandStretcher::Options> (optionWord), 1.0, 1.0)
    {
    }

    void apply (TimeStretchRatios ratios)
    {
        rb.setTimeRatio (ratios.timeRatio);
        rb.setPitchScale (ratios.pitchScale);
    }

    // The library reports -1 once a finished stream has been read out; callers get 0 and can
    // compare sample counts directly.
    int available() const { return juce::jmax (0, rb.available()); }

    RubberBand::RubberBandStretcher rb;
};

namespace
{
    // Enough input blocks to cover the stretcher's latency at the slowest ratio; beyond this the
    // source is taken to deliver nothing useful and the rest of the block stays silent.
    constexpr int maxFeedsPerBlock = 256;

    // NaN fails the comparisons and infinity the finite checks, so neither gets as far as the
    // limits in setRatios.
    bool isUsable (TimeStretchRatios ratios) noexcept
    {
        return ratios.timeRatio > 0.0 && ratios.pitchScale > 0.0
               && std::isfinite (ratios.timeRatio) && std::isfinite (ratios.pitchScale);
    }
} // namespace

TimeStretchProcessor::TimeStretchProcessor() = default;

// The atomic slots hold raw pointers that nothing else frees, unlike current, incoming and queued.
// No render may still be running.
TimeStretchProcessor::~TimeStretchProcessor()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);

    delete offered.exchange (nullptr);
}

// Allocates, so it belongs on the message thread, and it reads sampleRate, numChannels and
// maxBlock, which must be set beforehand. Real-time and channels-together are added whatever the
// quality options contain.
std::unique_ptr<TimeStretchProcessor::Stretcher> TimeStretchProcessor::buildStretcher (int qualityOptions, TimeStretchRatios ratios) const
{
    auto fresh = std::make_unique<Stretcher> (static_cast<size_t> (sampleRate), static_cast<size_t> (numChannels),
                                              qualityOptions | realTimeOption | channelsTogetherOption);
    fresh->rb.setMaxProcessSize (static_cast<size_t> (maxBlock));

    // The library grows its buffers the first time it meets a larger ratio; meeting the extremes here,
    // on the message thread, keeps every later change on the audio thread free of allocation.
    for (auto extremes : { TimeStretchRatios { maxRatio, maxRatio }, TimeStretchRatios { maxRatio, minRatio },
                           TimeStretchRatios { minRatio, minRatio }, TimeStretchRatios { minRatio, maxRatio } })
        fresh->apply (extremes);

    // Must come after the extremes, or the stretcher would stay at the last of them.
    fresh->apply (ratios);

    return fresh;
}

// Rebuilds everything for a new format. A rate below 1, an empty block size or no channels leaves
// the existing stretcher in place.
void TimeStretchProcessor::prepare (const juce::dsp::ProcessSpec& spec, int qualityOptions)
{
    options.store (qualityOptions);

    if (spec.sampleRate < 1.0 || spec.maximumBlockSize == 0 || spec.numChannels == 0)
        return;

    // Declared before the lock, so these are destroyed after it is released: freeing the old
    // stretchers does not lengthen the time the audio thread finds the lock taken.
    std::unique_ptr<Stretcher> dropped[3];
    std::unique_ptr<Stretcher> unclaimed (offered.exchange (nullptr));
    const TimeStretchRatios ratios { lastTimeRatio.load(), lastPitchScale.load() };

    // What the audio thread has retired is freed outside the lock; one retired meanwhile waits for
    // the next release.
    releaseRetired();
    const juce::ScopedLock sl (renderLock);
    // Cut to whole hertz, the same rate the library gets as an integer, so frame counts agree with
    // it.
    sampleRate = static_cast<double> (static_cast<unsigned int> (spec.sampleRate));
    maxBlock = static_cast<int> (spec.maximumBlockSize);
    numChannels = static_cast<int> (spec.numChannels);

    sourceBlock.setSize (numChannels, maxBlock);
    fadeBlock.setSize (numChannels, maxBlock);
    outputPointers.assign (static_cast<size_t> (numChannels), nullptr);
    inputPointers.assign (static_cast<size_t> (numChannels), nullptr);
    warmUpFrames = static_cast<int> (sampleRate * warmUpSeconds);
    lastOutput.assign (static_cast<size_t> (numChannels), 0.0f);
    easeFrom.assign (static_cast<size_t> (numChannels), 0.0f);
    easeFrames = juce::jmax (1, juce::roundToInt (sampleRate * clearEaseSeconds));
    // Equal to easeFrames means no ease is pending; takeClearRequest starts one by setting it to
    // 0.
    easeDone = easeFrames;

    dropped[0] = std::move (current);
    dropped[1] = std::move (incoming);
    dropped[2] = std::move (queued);
    current = buildStretcher (qualityOptions, ratios);
    replacementPending.store (false);
    incomingFedFrames = 0;
    crossFadePosition = 0;
    prepared.store (true);
}

// An unchanged option word costs nothing, and before the first prepare the word is just
// remembered. Otherwise the new stretcher is built without the lock, so playback carries on
// meanwhile.
void TimeStretchProcessor::setOptions (int qualityOptions, bool whileHeard)
{
    if (options.exchange (qualityOptions) == qualityOptions || ! prepared.load())
        return;

    auto fresh = buildStretcher (qualityOptions, { lastTimeRatio.load(), lastPitchScale.load() });

    // The audio thread collects the offer in takeOffer and fades over to it.
    if (whileHeard)
    {
        // Never seen by the audio thread, so an offer it has not taken yet is freed here.
        const std::unique_ptr<Stretcher> unclaimed (offered.exchange (fresh.release()));
        return;
    }

    // Filled under the lock but freed after it, because it is declared first.
    std::unique_ptr<Stretcher> dropped[4];
    dropped[3].reset (offered.exchange (nullptr));

    const juce::ScopedLock sl (renderLock);

    // Nobody listens: no fade to wait for, the next block heard already has these options.
    dropped[0] = std::move (current);
    dropped[1] = std::move (incoming);
    dropped[2] = std::move (queued);
    current = std::move (fresh);
    replacementPending.store (false);
    incomingFedFrames = 0;
    crossFadePosition = 0;
}

// Takes a new stretcher from the message thread. One slot may be needed for the stretcher this
// offer displaces and another for the current one when its fade ends.
void TimeStretchProcessor::takeOffer() noexcept
{
    // Room for what the offer displaces and for the hand-over after it; else it waits a block.
    if (offered.load() == nullptr || freeRetireSlots() < 2)
        return;

    // May be null after all, since the message thread can take back or replace its offer between
    // the check and this exchange.
    auto* fresh = offered.exchange (nullptr);

    if (fresh == nullptr)
        return;

    if (incoming == nullptr || crossFadePosition == 0)
    {
        // Not heard yet: the newest options simply start warming up afresh.
        if (incoming != nullptr)
            retire (incoming.release());

        incoming.reset (fresh);
        incomingFedFrames = 0;
        crossFadePosition = 0;
    }
    else
    {
        // A fade is already audible, and swapping its target would jump. The offer waits its turn,
        // and just the newest waiting one is kept.
        if (queued != nullptr)
            retire (queued.release());

        queued.reset (fresh);
    }

    replacementPending.store (true);
}

// Passes ownership to the first empty slot. On false nothing has changed hands and the caller
// still owns the stretcher.
bool TimeStretchProcessor::retire (Stretcher* stretcher) noexcept
{
    for (auto& slot : retired)
    {
        // Reset for each slot, because a failed exchange overwrites it with the pointer it found.
        Stretcher* empty = nullptr;

        if (slot.compare_exchange_strong (empty, stretcher))
            return true;
    }

    return false;
}

// Slots are filled by the audio thread alone and emptied elsewhere, so when it asks, the true
// number can be higher than this count but not lower.
int TimeStretchProcessor::freeRetireSlots() const noexcept
{
    int free = 0;

    for (auto& slot : retired)
        free += slot.load() == nullptr ? 1 : 0;

    return free;
}

// Frees the retired stretchers away from the audio thread. True means a replacement is still on
// its way and the caller should come back.
bool TimeStretchProcessor::releaseRetired()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);

    return replacementPending.load() || offered.load() != nullptr;
}

void TimeStretchProcessor::setRatios (TimeStretchRatios ratios) noexcept
{
    if (! isUsable (ratios))
        return;

    // The same limits buildStretcher exercised, so the audio thread never meets a ratio the
    // library has not already seen.
    ratios.timeRatio = juce::jlimit (minRatio, maxRatio, ratios.timeRatio);
    ratios.pitchScale = juce::jlimit (minRatio, maxRatio, ratios.pitchScale);

    // Two routes: the stored pair serves getRatios and new stretchers, the exchange carries it to
    // the stretchers already running.
    lastTimeRatio.store (ratios.timeRatio);
    lastPitchScale.store (ratios.pitchScale);
    ratioExchange.publish (ratios);
}

TimeStretchRatios TimeStretchProcessor::getRatios() const noexcept
{
    return { lastTimeRatio.load(), lastPitchScale.load() };
}

void TimeStretchProcessor::takeRatios() noexcept
{
    TimeStretchRatios ratios;

    if (! ratioExchange.take (ratios))
        return;

    // All three get the pair, so a replacement that fades in later plays at the same speed and
    // pitch.
    for (auto* stretcher : { current.get(), incoming.get(), queued.get() })
        if (stretcher != nullptr)
            stretcher->apply (ratios);
}

void TimeStretchProcessor::takeClearRequest() noexcept
{
    // Several requests between two blocks collapse into one reset.
    if (! clearRequested.exchange (false))
        return;

    for (auto* stretcher : { current.get(), incoming.get(), queued.get() })
        if (stretcher != nullptr)
            stretcher->rb.reset();

    // The stretcher's fresh output would start with a step from what was last heard.
    std::copy (lastOutput.begin(), lastOutput.end(), easeFrom.begin());
    easeDone = 0;

    // Both start from nothing now, so a replacement needs no warm-up beside the old one: it is heard
    // alone from this block on.
    if (incoming != nullptr)
    {
        // These values mark the warm-up and the fade as complete, so the next chunk plays the
        // replacement at full gain and then hands over.
        incomingFedFrames = warmUpFrames;
        crossFadePosition = crossFadeFrames;
    }
}

void TimeStretchProcessor::feedFromSource (juce::AudioSource& source, int numSamples) noexcept
{
    // Cleared first, so a source that writes nothing delivers silence rather than the previous
    // input.
    sourceBlock.clear (0, numSamples);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&sourceBlock, 0, numSamples));

    for (int c = 0; c < numChannels; ++c)
        inputPointers[(size_t) c] = sourceBlock.getReadPointer (c);

    current->rb.process (inputPointers.data(), static_cast<size_t> (numSamples), false);

    // A replacement hears exactly what the stretcher in use hears, so the two stay in step.
    if (incoming != nullptr)
    {
        incoming->rb.process (inputPointers.data(), static_cast<size_t> (numSamples), false);
        incomingFedFrames += numSamples;
    }
}

// Feeds blocks of numSamples until that much output is ready. At a time ratio of 0.5 that takes
// roughly two feeds per block, at 2.0 about one feed for every second block.
bool TimeStretchProcessor::fillFrom (juce::AudioSource& source, int numSamples) noexcept
{
    for (int feeds = 0; feeds < maxFeedsPerBlock; ++feeds)
    {
        // Checked anew on each pass, because a feed can complete the warm-up; from then on the
        // replacement must have a full block ready too.
        const bool fading = incoming != nullptr && incomingFedFrames >= warmUpFrames;

        if (current->available() >= numSamples && (! fading || incoming->available() >= numSamples))
            return true;

        feedFromSource (source, numSamples);
    }

    return false;
}

void TimeStretchProcessor::renderFrom (juce::AudioSource& source, const juce::AudioSourceChannelInfo& info) noexcept
{
    // The audio thread must not wait, so while prepare or setOptions holds the lock this block is
    // silent.
    const juce::ScopedTryLock sl (renderLock);

    if (! sl.isLocked() || current == nullptr || info.buffer == nullptr)
    {
        info.clearActiveBufferRegion();
        return;
    }

    // The order matters: an offer taken now also receives the pair waiting in the exchange and is
    // included in a pending clear.
    takeOffer();
    takeRatios();
    takeClearRequest();

    auto& buffer = *info.buffer;
    const int bufferChannels = buffer.getNumChannels();

    for (int done = 0; done < info.numSamples;)
    {
        // Buffers are sized for maxBlock, so larger requests are split: with 512, a request for
        // 1200 runs as 512, 512 and 176.
        const int n = juce::jmin (maxBlock, info.numSamples - done);
        const juce::AudioSourceChannelInfo chunk (&buffer, info.startSample + done, n);

        if (! fillFrom (source, n))
        {
            buffer.clear (chunk.startSample, info.numSamples - done);
            // Silence was the last thing heard, so a later ease has to start from 0.
            std::fill (lastOutput.begin(), lastOutput.end(), 0.0f);
            return;
        }

        // Stretcher channels the block lacks land in the spent source block.
        for (int c = 0; c < numChannels; ++c)
            outputPointers[(size_t) c] = c < bufferChannels ? buffer.getWritePointer (c, chunk.startSample)
                                                            : sourceBlock.getWritePointer (c);

        current->rb.retrieve (outputPointers.data(), static_cast<size_t> (n));

        for (int c = numChannels; c < bufferChannels; ++c)
            buffer.clear (c, chunk.startSample, n);

        if (incoming != nullptr)
            retrieveIncoming (n, 1.0f / (float) crossFadeFrames, (float) crossFadePosition / (float) crossFadeFrames, chunk);

        // Comes after the cross-fade, so that lastOutput records the sample really heard.
        easeAfterClear (chunk);
        done += n;
    }
}

// Hides the step after a clear by moving in a straight line from the last sample heard to the new
// output. With 0.4 held and new output at 0, the value is 0.4 at the start and 0.2 halfway. The
// ease may span several chunks.
void TimeStretchProcessor::easeAfterClear (const juce::AudioSourceChannelInfo& chunk) noexcept
{
    const int channels = juce::jmin (numChannels, chunk.buffer->getNumChannels());

    if (easeDone < easeFrames)
    {
        const int n = juce::jmin (chunk.numSamples, easeFrames - easeDone);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = chunk.buffer->getWritePointer (c, chunk.startSample);
            const float from = easeFrom[(size_t) c];

            for (int i = 0; i < n; ++i)
            {
                const float gain = (float) (easeDone + i) / (float) easeFrames;
                out[i] = gain * out[i] + (1.0f - gain) * from;
            }
        }

        easeDone += n;
    }

    // Recorded for every chunk, eased or not, as a clear can be requested at any time.
    for (int c = 0; c < channels; ++c)
        lastOutput[(size_t) c] = chunk.buffer->getSample (c, chunk.startSample + chunk.numSamples - 1);
}

// Mixes the replacement into a chunk that already holds the current stretcher's output. During
// warm-up its output is read and discarded, which keeps it from piling up.
void TimeStretchProcessor::retrieveIncoming (int numSamples, float gainStep, float startGain, const juce::AudioSourceChannelInfo& chunk) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        outputPointers[(size_t) c] = fadeBlock.getWritePointer (c);

    if (incomingFedFrames < warmUpFrames)
    {
        // Still settling: what it makes now is its start-up ramp, never heard.
        incoming->rb.retrieve (outputPointers.data(), static_cast<size_t> (juce::jmin (numSamples, incoming->available())));
        return;
    }

    // fillFrom has already made sure that this many samples are there.
    incoming->rb.retrieve (outputPointers.data(), static_cast<size_t> (numSamples));

    const int mixChannels = juce::jmin (numChannels, chunk.buffer->getNumChannels());

    for (int c = 0; c < mixChannels; ++c)
    {
        auto* out = chunk.buffer->getWritePointer (c, chunk.startSample);
        const auto* in = fadeBlock.getReadPointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            // Capped because a chunk can run past the end of the fade. At half gain, 0.2 from the
            // old and 0.6 from the new give 0.4.
            const float gain = juce::jmin (1.0f, startGain + gainStep * (float) i);
            out[i] += gain * (in[i] - out[i]);
        }
    }

    crossFadePosition = juce::jmin (crossFadeFrames, crossFadePosition + numSamples);

    if (crossFadePosition >= crossFadeFrames)
        finishHandover();
}

// If no slot is free, crossFadePosition stays at its end, so the replacement plays at full gain
// and the hand-over is tried again with the next chunk.
void TimeStretchProcessor::finishHandover() noexcept
{
    // The audio thread never frees: until the message thread has emptied a retired slot,
    // both keep running and only the replacement is heard.
    if (! retire (current.get()))
        return;

    (void) current.release();
    // A queued stretcher moves up and starts its own warm-up from zero, in which case the
    // replacement stays pending.
    current = std::move (incoming);
    incoming = std::move (queued);
    replacementPending.store (incoming != nullptr);
    incomingFedFrames = 0;
    crossFadePosition = 0;
}

// The export's path: it may wait for the lock, and it picks up ratios but no offers or clear
// requests. Output is all or nothing: until numSamples are ready it returns 0 and the block keeps
// its input.
int TimeStretchProcessor::processAndRetrieve (juce::AudioBuffer<float>& block, int numSamples, bool isFinal)
{
    const juce::ScopedLock sl (renderLock);

    if (current == nullptr)
        return 0;

    takeRatios();
    numSamples = juce::jmin (numSamples, block.getNumSamples());
    // Supplies silence for stretcher channels the block does not have.
    sourceBlock.clear();

    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (maxBlock, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
            inputPointers[(size_t) c] = c < block.getNumChannels() ? block.getReadPointer (c, done) : sourceBlock.getReadPointer (c);

        done += n;
        // The final flag goes with the last piece alone, as the library expects no input after it.
        current->rb.process (inputPointers.data(), static_cast<size_t> (n), isFinal && done == numSamples);
    }

    // The loop above did not run for an empty block, so the end of the stream is signalled here.
    if (numSamples == 0 && isFinal)
        current->rb.process (inputPointers.data(), 0, true);

    if (numSamples == 0 || current->available() < numSamples)
        return 0;

    return retrieveIntoBlock (block, numSamples);
}

// Repeated calls drain the tail one block at a time until 0 comes back.
int TimeStretchProcessor::retrieveAvailable (juce::AudioBuffer<float>& block)
{
    const juce::ScopedLock sl (renderLock);

    if (current == nullptr)
        return 0;

    return retrieveIntoBlock (block, juce::jmin (current->available(), block.getNumSamples()));
}

int TimeStretchProcessor::getStartPad()
{
    const juce::ScopedLock sl (renderLock);
    // The pad depends on the ratios, so a pair still waiting must be applied before asking.
    takeRatios();
    return current != nullptr ? (int) current->rb.getPreferredStartPad() : 0;
}

int TimeStretchProcessor::getStartDelay()
{
    const juce::ScopedLock sl (renderLock);
    takeRatios();
    return current != nullptr ? (int) current->rb.getStartDelay() : 0;
}

// The caller must have checked that numSamples are available and fit the block. Stretcher channels
// the block lacks are read into fadeBlock, and block channels the stretcher lacks are silenced.
int TimeStretchProcessor::retrieveIntoBlock (juce::AudioBuffer<float>& block, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (maxBlock, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
            outputPointers[(size_t) c] = c < block.getNumChannels() ? block.getWritePointer (c, done) : fadeBlock.getWritePointer (c);

        current->rb.retrieve (outputPointers.data(), static_cast<size_t> (n));
        done += n;
    }

    for (int c = numChannels; c < block.getNumChannels(); ++c)
        block.clear (c, 0, numSamples);

    return numSamples;
}
} // namespace Quorvin
