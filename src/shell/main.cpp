int skumring_main();

int main()
{
    return skumring_main();
}
