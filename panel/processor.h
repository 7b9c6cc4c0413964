#pragma once

// Which processor a thread runs on. The readings log's thread keeps to the processor of the
// thread that hands it rows: woken there, it runs once that thread waits, and no idle
// processor is woken for it, which on a virtual machine costs more than the row itself
// (bench/log_row measures both).
//
// currentProcessor  the processor the calling thread is on now; -1 where the system does not
//                   say.
// keepToProcessor   keeps the calling thread on `processor` from now on; false where it cannot
//                   (the processor is not the process's to use, or the system has no such call).

namespace panel {

int currentProcessor();
bool keepToProcessor(int processor);

} // namespace panel
