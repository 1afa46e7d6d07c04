// Stands in for a carried or installed executable whose information
// dictionary the configurator reads without running it.
int main()
{
    return 0;
}
