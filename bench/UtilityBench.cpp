// Resource checksums (every tileset and background image, at start and on every reload) and the
// message id read of every received message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakNetTypes.h"
#include "Utility.h"

namespace
{

std::vector<unsigned char> randomBytes(std::size_t count)
{
    std::mt19937 random(1234);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return bytes;
}

// Argument: buffer size in bytes (a small tileset and a large background image).
void BM_CalcCheckSum(benchmark::State& state)
{
    const std::vector<unsigned char> data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        const uint32_t sum = calcCheckSum(data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CalcCheckSum)->ArgName("bytes")->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

// Argument: 0 a plain movement message, 1 the same behind an ID_TIMESTAMP header.
void BM_GetPacketId(benchmark::State& state)
{
    std::vector<unsigned char> bytes;
    if (state.range(0) != 0)
        bytes = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 1, 44};
    bytes.insert(bytes.end(), {ID_PLAYER_MOVEMENT, 1, 2, 3, 4, 5, 6, 7, 8});
    RakNet::Packet packet{};
    packet.data = bytes.data();
    packet.length = static_cast<unsigned int>(bytes.size());
    packet.bitSize = packet.length * 8;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&packet);
        const unsigned char id = getPacketId(&packet);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_GetPacketId)->ArgName("timestamped")->Arg(0)->Arg(1);

}  // namespace
