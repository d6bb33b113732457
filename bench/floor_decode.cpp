// floor_decode: what a run costs up to its luminance plane. The hand-off is
// read as the programs read it, the query image loaded with
// cv::imread(IMREAD_COLOR) and turned grey with cvtColor(BGR2GRAY), and the
// program exits without writing anything. Against the floor programs it
// shows how much of a run is decoding, which faster decoders can save.
#include "compact_query.hpp"
#include "query_handoff.hpp"

int main() {
    const analogy::HandOff handOff = analogy::readQueryPath();
    if (handOff.status != analogy::HandOffStatus::Read) return 0;
    return analogy::loadCompactLuminance(handOff.QUERY_IMAGE) ? 0 : 1;
}
