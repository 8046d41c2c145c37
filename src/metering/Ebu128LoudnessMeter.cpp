/*
 * Turns audio into momentary, short-term and integrated loudness. Each sample passes through two
 * biquads in series, and its square is added to the current bin of a per-channel ring holding
 * three seconds. When a bin fills, completeBin sums the ring into the two window readings and,
 * every 100 ms, lets runGatingStep add the latest 400 ms block to a histogram. The integrated
 * value is read back from that histogram above a gate that moves with the programme. prepareToPlay
 * fixes every size used later, so it must run before audio at a new rate or channel count.
 */
#include "metering/Ebu128LoudnessMeter.h"

#include <algorithm>
#include <cmath>

SecondOrderIIRFilter::SecondOrderIIRFilter (double newB0, double newB1, double newB2, double newA1, double newA2)
    : b0At48k (newB0), b1At48k (newB1), b2At48k (newB2), a1At48k (newA1), a2At48k (newA2),
      b0 (newB0), b1 (newB1), b2 (newB2), a1 (newA1), a2 (newA2)
{
    // The analog prototype behind the 48 kHz set: its K, Q and the three band gains.
    const double k = std::sqrt ((1.0 + a1At48k + a2At48k) / (1.0 - a1At48k + a2At48k));
    // The quotient in brackets equals k / Q, because both of its terms share the factor 4c of the
    // bilinear transform; dividing k by it leaves Q.
    q = k / ((2.0 - 2.0 * a2At48k) / (1.0 - a1At48k + a2At48k));
    // The gain at z = 1, which is DC; vH is the same at z = -1, the Nyquist frequency. For the RLB
    // set the b's sum to 0, so vL is 0, while vH is 4 / 3.98012, about 1.005.
    vL = (b0At48k + b1At48k + b2At48k) / (1.0 + a1At48k + a2At48k);
    vH = (b0At48k - b1At48k + b2At48k) / (1.0 - a1At48k + a2At48k);
    vB = (b0At48k - b2At48k) / (1.0 - a2At48k);
    // Kept as an angle because the angle, not k, scales with the sample rate: at 96 kHz it is
    // halved before the tangent is taken again.
    arctanK = std::atan (k);
}

void SecondOrderIIRFilter::prepareToPlay (double sampleRate, int newNumChannels)
{
    // A negative count becomes zero, which leaves no state and makes processBlock turn away every
    // channel.
    numChannels = std::max (0, newNumChannels);
    z1.assign ((size_t) numChannels, 0.0);
    z2.assign ((size_t) numChannels, 0.0);

    // At 48 kHz the given coefficients are used unchanged, free of rounding from the round trip. A
    // rate of zero or less also lands here, as the division below needs a positive one.
    if (sampleRate == 48000.0 || sampleRate <= 0.0)
    {
        b0 = b0At48k; b1 = b1At48k; b2 = b2At48k; a1 = a1At48k; a2 = a2At48k;
        return;
    }

    const double k = std::tan (arctanK * 48000.0 / sampleRate);
    const double kq = k / q;
    const double kk = k * k;
    const double c = 1.0 / (1.0 + kq + kk);

    // Bilinear transform of the prototype with c scaling the leading denominator term to 1. Fed
    // with the 48 kHz k, these five lines give back the constructor's coefficients.
    b0 = (vH + vB * kq + vL * kk) * c;
    b1 = 2.0 * (vL * kk - vH) * c;
    b2 = (vH - vB * kq + vL * kk) * c;
    a1 = 2.0 * (kk - 1.0) * c;
    a2 = (1.0 - kq + kk) * c;
}

void SecondOrderIIRFilter::processBlock (double* samples, int numSamples, int channel) noexcept
{
    // processSample indexes the state unchecked, so the channel is tested once here for the whole
    // run.
    if (! juce::isPositiveAndBelow (channel, numChannels))
        return;

    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (channel, samples[i]);
}

namespace Quorvin
{
namespace
{
// K-weighting at 48 kHz: the high shelf of the head, then the RLB high pass.
constexpr double preFilterCoefficients[] = { 1.53512485958697, -2.69169618940638, 1.19839281085285,
                                             -1.69065929318241, 0.73248077421585 };
constexpr double rlbFilterCoefficients[] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };

// Equal to the histogram's lowest loudness, so no block that passes this gate lies below the first
// bucket.
constexpr double absoluteGate = -70.0;

// Needs a positive energy, as the logarithm of 0 is minus infinity; both callers test for that
// first. An energy of 0.1 gives -10.691.
double energyToLoudness (double energy) noexcept
{
    return -0.691 + 10.0 * std::log10 (energy);
}
} // namespace

//==============================================================================
GatingHistogram::GatingHistogram()
    : counts ((size_t) numBuckets, 0), energySums ((size_t) numBuckets, 0.0)
{
}

void GatingHistogram::clear() noexcept
{
    // Nothing was added since the last clear, so all buckets are zero already. Otherwise only
    // those up to highestBucket can hold anything, which keeps a reset short.
    if (highestBucket < 0)
        return;

    std::fill (counts.begin(), counts.begin() + highestBucket + 1, int64_t { 0 });
    std::fill (energySums.begin(), energySums.begin() + highestBucket + 1, 0.0);
    highestBucket = -1;
}

int GatingHistogram::bucketIndex (double loudness) noexcept
{
    // -23.005 gives 4699.5 and so bucket 4699. The limit is applied while the value is still a
    // double, so loudness beyond either end goes to the first or last bucket without overflowing
    // the int.
    const double position = std::floor ((loudness - lowestLoudness) / bucketWidth);
    return (int) juce::jlimit (0.0, (double) (numBuckets - 1), position);
}

void GatingHistogram::add (double energy, double loudness) noexcept
{
    const int index = bucketIndex (loudness);
    ++counts[(size_t) index];
    energySums[(size_t) index] += energy;
    highestBucket = std::max (highestBucket, index);
}

double GatingHistogram::meanEnergyAtOrAbove (double gateLoudness) const noexcept
{
    if (highestBucket < 0)
        return 0.0;

    double count = 0.0;
    double energy = 0.0;
    int first = 0;

    // A gate under -70 takes in every block. That happens whenever the mean lies below -60, as the
    // relative gate sits 10 LU under it.
    if (gateLoudness >= lowestLoudness)
    {
        // Buckets wholly above the gate count exactly; of the one the gate cuts, the share
        // above it, taking its blocks as spread evenly over its 0.01 LU.
        const int gateBucket = bucketIndex (gateLoudness);
        const double bucketTop = lowestLoudness + (gateBucket + 1) * bucketWidth;
        // For a gate of -33.004 the bucket is 3699 with its top at -33.00, so 0.004 of its 0.01 LU
        // lies above the gate and the share is 0.4.
        const double share = juce::jlimit (0.0, 1.0, (bucketTop - gateLoudness) / bucketWidth);

        count += share * (double) counts[(size_t) gateBucket];
        energy += share * energySums[(size_t) gateBucket];
        // The cut bucket has been counted by its share, so the loop starts after it.
        first = gateBucket + 1;
    }

    for (int i = first; i <= highestBucket; ++i)
    {
        count += (double) counts[(size_t) i];
        energy += energySums[(size_t) i];
    }

    return count > 0.0 ? energy / count : 0.0;
}

//==============================================================================
Ebu128LoudnessMeter::Ebu128LoudnessMeter()
    : preFilter (preFilterCoefficients[0], preFilterCoefficients[1], preFilterCoefficients[2],
                 preFilterCoefficients[3], preFilterCoefficients[4]),
      rlbFilter (rlbFilterCoefficients[0], rlbFilterCoefficients[1], rlbFilterCoefficients[2],
                 rlbFilterCoefficients[3], rlbFilterCoefficients[4])
{
    // Makes a new meter usable at once; the owner's own call replaces these sizes.
    prepareToPlay (44100.0, 2, 512, 20);
}

void Ebu128LoudnessMeter::prepareToPlay (double sampleRate, int numberOfChannels, int, int expectedRequestRate)
{
    // A rate that is no rate (a damaged file's header) is measured as 48 kHz rather than not at all.
    if (! std::isfinite (sampleRate) || sampleRate < 1.0)
        sampleRate = 48000.0;

    numChannels = std::max (0, numberOfChannels);
    preFilter.prepareToPlay (sampleRate, numChannels);
    rlbFilter.prepareToPlay (sampleRate, numChannels);

    // Bins as short as the owner's refresh needs, dividing the rate where a multiple of 10 can.
    int rate = std::max (10, ((expectedRequestRate + 9) / 10) * 10);
    const auto wholeRate = (int64_t) sampleRate;

    // At 22050 Hz a request of 20 does not divide the rate, but 30 does and gives 735 samples per
    // bin. At 11025 Hz no multiple of 10 fits, so the search ends at 10 and a bin holds 1102
    // samples, the half sample dropped.
    while (wholeRate % rate != 0)
    {
        rate += 10;

        if ((double) rate > sampleRate / 2.0)
        {
            rate = 10;
            break;
        }
    }

    binsPerSecond = rate;
    binCount = 3 * rate;
    samplesPerBin = std::max (1, (int) (sampleRate / rate));
    samplesInAllBins = binCount * samplesPerBin;
    // The rate is a multiple of 10, so 100 ms and 400 ms are whole numbers of bins: 2 and 8 at 20
    // bins per second.
    binsPer100ms = std::max (1, (int) (0.1 * rate));
    binsIn400ms = std::max (1, (int) (0.4 * rate));
    samplesIn400ms = binsIn400ms * samplesPerBin;

    bins.assign ((size_t) numChannels, std::vector<double> ((size_t) binCount, 0.0));
    shortTermMeanSquares.assign ((size_t) numChannels, 0.0);
    momentaryMeanSquares.assign ((size_t) numChannels, 0.0);
    // Only indices 3 and 4 are raised below; a sixth channel and those after it keep 1.0.
    channelWeights.assign ((size_t) numChannels, 1.0);

    // The surround pair of a five-channel L, R, C, Ls, Rs layout.
    for (int c = 3; c < std::min (numChannels, 5); ++c)
        channelWeights[(size_t) c] = 1.41;

    currentBin = 0;
    samplesInCurrentBin = 0;
    reset();
}

void Ebu128LoudnessMeter::reset() noexcept
{
    // currentBin stays where it is: in a ring of zeros any bin serves as the start.
    for (auto& channelBins : bins)
        std::fill (channelBins.begin(), channelBins.end(), 0.0);

    std::fill (shortTermMeanSquares.begin(), shortTermMeanSquares.end(), 0.0);
    std::fill (momentaryMeanSquares.begin(), momentaryMeanSquares.end(), 0.0);

    // The new measurement starts at a bin boundary, so its windows hold only audio measured since.
    samplesInCurrentBin = 0;
    // Counting starts at 1 because completeBin compares before it increments. With 2 bins per 100
    // ms the first bin raises it to 2 and the second triggers the step.
    binsSinceGatingStep = 1;
    binsSinceReset = 0;
    gatedBlockCount = 0;
    gatedEnergySum = 0.0;
    relativeGate = absoluteGate;
    loudnessHistogram.clear();

    integratedLoudness = noValue;
    shortTermLoudness = noValue;
    momentaryLoudness = noValue;
}

void Ebu128LoudnessMeter::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    if (block.buffer == nullptr || block.numSamples <= 0 || numChannels == 0)
        return;

    // Channels beyond the prepared count are ignored, and a prepared channel that the buffer lacks
    // adds nothing to its bin.
    const int measured = std::min (block.buffer->getNumChannels(), numChannels);
    int done = 0;

    while (done < block.numSamples)
    {
        // A piece ends at the bin's or the block's end, whichever is nearer. With 2205 samples per
        // bin and blocks of 512, the fifth block splits into 157 and 355.
        const int piece = std::min (block.numSamples - done, samplesPerBin - samplesInCurrentBin);

        for (int c = 0; c < measured; ++c)
        {
            // A cleared buffer holds zeros, which still have to ring through the filters.
            const float* source = block.buffer->getReadPointer (c, block.startSample + done);
            // Continues the bin's sum, since one bin may be filled over several calls.
            double sum = bins[(size_t) c][(size_t) currentBin];

            for (int i = 0; i < piece; ++i)
            {
                // A NaN or an infinity would stay in the filters' state for good: it counts as silence.
                const double x = std::isfinite (source[i]) ? (double) source[i] : 0.0;
                const double y = rlbFilter.processSample (c, preFilter.processSample (c, x));
                sum += y * y;
            }

            bins[(size_t) c][(size_t) currentBin] = sum;
        }

        done += piece;
        samplesInCurrentBin += piece;

        if (samplesInCurrentBin >= samplesPerBin)
            completeBin();
    }
}

double Ebu128LoudnessMeter::weightedSum (const std::vector<double>& meanSquares) const noexcept
{
    double sum = 0.0;

    for (size_t c = 0; c < meanSquares.size(); ++c)
        sum += channelWeights[c] * meanSquares[c];

    return sum;
}

float Ebu128LoudnessMeter::toLoudness (double weightedMeanSquare) noexcept
{
    // Written as a negation so that NaN is caught together with zero.
    if (! (weightedMeanSquare > 0.0))
        return noValue;

    return (float) std::max ((double) noValue, energyToLoudness (weightedMeanSquare));
}

void Ebu128LoudnessMeter::completeBin() noexcept
{
    for (size_t c = 0; c < bins.size(); ++c)
    {
        const auto& channelBins = bins[c];
        double all = 0.0;

        for (double b : channelBins)
            all += b;

        double recent = 0.0;

        // Walks back from the bin just filled, so currentBin must not move before this. With 60
        // bins and currentBin 2, the eight bins are 2, 1, 0, 59 down to 55.
        for (int i = 0, index = currentBin; i < binsIn400ms; ++i)
        {
            recent += channelBins[(size_t) index];
            index = index == 0 ? binCount - 1 : index - 1;
        }

        // The divisor is the full window even while the ring is still filling, so one second of
        // steady sound after a reset reads about 4.8 LU low.
        shortTermMeanSquares[c] = all / samplesInAllBins;
        momentaryMeanSquares[c] = recent / samplesIn400ms;
    }

    shortTermLoudness = toLoudness (weightedSum (shortTermMeanSquares));
    momentaryLoudness = toLoudness (weightedSum (momentaryMeanSquares));
    ++binsSinceReset;

    // A step every 100 ms over 400 ms of audio makes successive gating blocks overlap by three
    // quarters.
    if (binsSinceGatingStep >= binsPer100ms)
    {
        binsSinceGatingStep = 1;

        if (binsSinceReset >= binsIn400ms)
            runGatingStep();
    }
    else
    {
        ++binsSinceGatingStep;
    }

    // The next bin is the oldest in the ring. It is emptied only now, after the short-term sum has
    // used it, so that new squares start from zero.
    currentBin = (currentBin + 1) % binCount;

    for (auto& channelBins : bins)
        channelBins[(size_t) currentBin] = 0.0;

    samplesInCurrentBin = 0;
}

void Ebu128LoudnessMeter::runGatingStep() noexcept
{
    const double energy = weightedSum (momentaryMeanSquares);

    if (! (energy > 0.0))
        return;

    const double loudness = energyToLoudness (energy);

    // A block at exactly -70 is left out too.
    if (! (loudness > absoluteGate))
        return;

    ++gatedBlockCount;
    gatedEnergySum += energy;
    // The gate comes from the mean of all blocks over -70, not only those over the previous gate:
    // a mean of -23 puts it at -33.
    relativeGate = energyToLoudness (gatedEnergySum / (double) gatedBlockCount) - 10.0;
    loudnessHistogram.add (energy, loudness);

    // Asked afresh at each step, because a moving gate can drop earlier quiet blocks or let them
    // back in.
    const double mean = loudnessHistogram.meanEnergyAtOrAbove (relativeGate);
    integratedLoudness = mean > 0.0 ? toLoudness (mean) : noValue;
}
} // namespace Quorvin
