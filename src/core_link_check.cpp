// Linked with every object of the core (not only those a program happens to call) and without
// Qt Widgets: if anything in the core used a widget, this would not link, and the build fails.
int main() {
    return 0;
}
