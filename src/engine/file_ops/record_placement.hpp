#pragma once
// A record names its folders as they were mounted when its action began. Before the recovery acts
// on them, each folder is looked for on its own volume: where it was, under another mount point
// (a card plugged in elsewhere: every path the record names under it moves along), or away
// (unplugged, or another volume sits at its place: nothing the record names there is touched, and
// the record waits for it).
#include "engine/file_ops/removal_record.hpp"
#include "platform/volume_identity.hpp"

namespace dupliscope {

// Rewrites the folders of `record`, and every path its notes name under them, to where they are
// now, and marks `away` the folders that cannot be reached on their own volume now; the notes
// under those are taken out.
void place_record(UnfinishedRecord& record, VolumeIdentities& volumes);

}  // namespace dupliscope
