// Nothing to run: linking a floor's library whole into this program is the check.
int main()
{
    return 0;
}
