// SPDX-License-Identifier: MIT
// tavex/import_block.h -- the 16 lines of the import batch for one directory with messages:
// run NORPAX, route its exit status, report to TAVEX.RPT, and after a failed import pack the
// messages into an archive named by the date.
#pragma once

#include "common/short_text.h"
#include "common/text_file.h"
#include "tavex/label_stems.h"

namespace tavex {

// Today's date as day, month and year in decimal without leading zeros: 5 March 1997 is
// 531997.
common::ShortText date_stamp();

// Appends the block to the batch, each line ended by CR LF; a failed write is the fatal stop.
// A CR or LF inside a piece is written as a blank, so that the block has no other line ends.
void write_import_block(common::TextFile& batch, LabelStems& stems, const common::ShortText& message_dir,
                        const common::ShortText& run_args, const common::ShortText& target_name);

}  // namespace tavex
