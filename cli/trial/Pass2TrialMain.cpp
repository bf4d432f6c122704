// quorlane-pass2-trial: opens one pass-2 encoder described on standard input, so that the
// converter learns whether the open succeeds without risking its own process.
#include <clocale>

#include "EngineRuntime.h"
#include "TwoPassLog.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");  // the libraries read and write numbers in the C form
    quorlane::EngineRuntime runtime;
    return quorlane::RunSecondPassTrial(argc > 1 ? argv[1] : "");
}
