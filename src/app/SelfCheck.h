#pragma once

class TfrmVelmira;

// For the install test only: with VELMIRA_SELF_CHECK set, the started program opens its help,
// prints where it found the pages and ends (exit code 0 when they were found). Members never set
// it; without it nothing happens.
void StartSelfCheckIfAsked(TfrmVelmira& window);
