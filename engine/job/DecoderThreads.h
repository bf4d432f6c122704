// How many decoding threads a task may use: the cores not taken by the other tasks running at
// the same time. Decoding is most of a conversion's time and frame threads keep its output
// bit-identical; encoders keep one thread.
#pragma once

namespace quorlane {

// Cores this process may run on (at least 1).
int AvailableCores();
// Decoder threads for each of `runningTasks` tasks that share `cores`: cores / tasks, at least 1.
int SpareDecoderThreads(int runningTasks, int cores = AvailableCores());

}  // namespace quorlane
