// Runs the whole pipeline on the measurement folder in the current folder
// ("./config.ini" names the devices or their files), starting a run every
// five seconds until the process is stopped.

#include "LibapiTestDriver.h"

int main()
{
    return runTestDriver() == 0 ? 0 : 1;
}
