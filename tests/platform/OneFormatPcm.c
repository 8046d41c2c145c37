/* An ALSA playback PCM that offers only the sample formats it is told (a sound card that takes
   nothing else), and records the bytes it is given to a file. It plays as fast as it is fed: each look at
   its position takes at most one period. Loaded by the configuration the tests write:
     pcm_type.oneformat { lib "<this library>" }
     pcm.name { type oneformat format "S24_3LE S16_LE" file "<recording>" } */

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Enough for a few blocks of any test; what comes after is played but not kept. */
enum { recordLimitBytes = 1 << 22 };

/* Allocated when the PCM is opened and freed in oneClose. The callbacks reach it through
   io.private_data. Both positions count frames since the last prepare, and played never passes
   written, which keeps their unsigned difference from wrapping. */
typedef struct
{
    snd_pcm_ioplug_t io;
    FILE* recording;
    size_t recorded;
    snd_pcm_uframes_t played, written;
} OneFormatPcm;

static int oneStart (snd_pcm_ioplug_t* io) { (void) io; return 0; }
static int oneStop (snd_pcm_ioplug_t* io) { (void) io; return 0; }

static int onePrepare (snd_pcm_ioplug_t* io)
{
    OneFormatPcm* p = io->private_data;
    p->played = p->written = 0;
    return 0;
}

static snd_pcm_sframes_t onePointer (snd_pcm_ioplug_t* io)
{
    OneFormatPcm* p = io->private_data;

    if (io->state == SND_PCM_STATE_RUNNING)
    {
        /* Moves on by one period or by what is left, whichever is less. With 150 frames written
           and a period of 64, successive looks give 64, 128 and 150, and then the position stands
           still until more is written. */
        snd_pcm_uframes_t step = p->written - p->played;
        p->played += step < io->period_size ? step : io->period_size;
    }

    return (snd_pcm_sframes_t) (p->played % io->buffer_size);
}

static snd_pcm_sframes_t oneTransfer (snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    OneFormatPcm* p = io->private_data;
    /* Both first and step are in bits. The samples are interleaved, so the first channel's area
       leads to whole frames: for stereo S24_3LE the step is 48, and offset 10 lies 60 bytes in. */
    const char* data = (const char*) areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    size_t bytes = (size_t) snd_pcm_frames_to_bytes (io->pcm, (snd_pcm_sframes_t) size);

    /* Cuts the last write to fit, so recorded stops at the limit and later calls keep 0 bytes. */
    if (p->recorded + bytes > recordLimitBytes)
        bytes = recordLimitBytes - p->recorded;

    if (bytes > 0 && fwrite (data, 1, bytes, p->recording) == bytes)
        p->recorded += bytes;

    fflush (p->recording);
    /* Counts the full size even when little or nothing was recorded, so playback goes on after the
       limit is reached. */
    p->written += size;
    return (snd_pcm_sframes_t) size;
}

static int oneClose (snd_pcm_ioplug_t* io)
{
    OneFormatPcm* p = io->private_data;
    fclose (p->recording);
    close (io->poll_fd);
    free (p);
    return 0;
}

static const snd_pcm_ioplug_callback_t oneCallbacks = {
    .start = oneStart,
    .stop = oneStop,
    .pointer = onePointer,
    .transfer = oneTransfer,
    .close = oneClose,
    .prepare = onePrepare,
};

/* Opens the PCM: reads the configuration, turns the format names into codes, opens the recording
   and then registers the callbacks and limits with ALSA. */
SND_PCM_PLUGIN_DEFINE_FUNC (oneformat)
{
    (void) root;
    snd_config_iterator_t i, next;
    const char* file = NULL;
    char formatNames[256] = "";

    snd_config_for_each (i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry (i);
        const char* id = NULL;
        const char* value = NULL;

        if (snd_config_get_id (n, &id) < 0)
            continue;

        /* These keys are not the plugin's own. A hint is a compound node, so reading it as a
           string below would fail the whole open. */
        if (strcmp (id, "comment") == 0 || strcmp (id, "type") == 0 || strcmp (id, "hint") == 0)
            continue;

        if (snd_config_get_string (n, &value) < 0)
            return -EINVAL;

        if (strcmp (id, "file") == 0)
            file = value;
        else if (strcmp (id, "format") == 0)
            snprintf (formatNames, sizeof (formatNames), "%s", value);
        else
            return -EINVAL;
    }

    unsigned int formats[32];
    unsigned int numFormats = 0;

    /* strtok_r writes into the text it splits, which is why the value was copied. Names ALSA does
       not know are dropped; if none remain, the open fails below. */
    for (char *rest = NULL, *f = strtok_r (formatNames, " ", &rest); f != NULL && numFormats < 32; f = strtok_r (NULL, " ", &rest))
        if (snd_pcm_format_value (f) != SND_PCM_FORMAT_UNKNOWN)
            formats[numFormats++] = (unsigned int) snd_pcm_format_value (f);

    if (file == NULL || numFormats == 0 || stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;

    OneFormatPcm* p = calloc (1, sizeof (OneFormatPcm));

    if (p == NULL)
        return -ENOMEM;

    p->recording = fopen (file, "wb");
    /* Always ready to take more. */
    p->io.poll_fd = open ("/dev/null", O_WRONLY | O_CLOEXEC);

    if (p->recording == NULL || p->io.poll_fd < 0)
    {
        if (p->recording != NULL)
            fclose (p->recording);

        if (p->io.poll_fd >= 0)
            close (p->io.poll_fd);

        free (p);
        return -EIO;
    }

    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "One sample format";
    p->io.callback = &oneCallbacks;
    p->io.private_data = p;
    /* Polling /dev/null for output reports ready at once, so a waiting writer is not held up. */
    p->io.poll_events = POLLOUT;

    int err = snd_pcm_ioplug_create (&p->io, name, stream, mode);

    if (err < 0)
    {
        /* No PCM exists yet to call oneClose, so everything is released by hand. */
        fclose (p->recording);
        close (p->io.poll_fd);
        free (p);
        return err;
    }

    /* oneTransfer depends on this: it reads whole frames through the first channel's area. */
    const unsigned int access[] = { SND_PCM_ACCESS_RW_INTERLEAVED };

    if ((err = snd_pcm_ioplug_set_param_list (&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0
        || (err = snd_pcm_ioplug_set_param_list (&p->io, SND_PCM_IOPLUG_HW_FORMAT, numFormats, formats)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (&p->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (&p->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 18)) < 0
        || (err = snd_pcm_ioplug_set_param_minmax (&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0)
    {
        /* Deleting closes the PCM, which runs oneClose. That already releases the file, the
           descriptor and p, so freeing them here would do it twice. */
        snd_pcm_ioplug_delete (&p->io);
        return err;
    }

    *pcmp = p->io.pcm;
    return 0;
}

/* Exports the versioned symbol that ALSA looks up when it loads the library. */
SND_PCM_PLUGIN_SYMBOL (oneformat);
