/*
 * Gives the stored size of a sample, padding included, from which frame sizes and read offsets
 * follow.
 */
#include "app/capture/sound/PcmFormat.h"

namespace vantorel {

std::size_t bytesPerSample(SampleType type) {
    switch (type) {
    case SampleType::uint8:
        return 1;
    case SampleType::int16:
        return 2;
    case SampleType::int24:
        return 3;
    case SampleType::int24in32:
    case SampleType::int32:
    case SampleType::float32:
        return 4;
    }
    // Reached only by a value outside the enum; PcmEncoder refuses a format of size 0.
    return 0;
}

}  // namespace vantorel
