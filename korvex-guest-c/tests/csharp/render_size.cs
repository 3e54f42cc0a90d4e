// A guest under mono for the test that holds the C# SDK's in/out arguments
// to the C library: it connects as the game named by its one argument, asks
// RenderSize for 640x360 before the host has sent a camera and again after,
// and tells the host both answers as custom messages ("before", "after").
// Once disposed, RenderSize must leave the caller's sizes as they were: the
// exit code says whether it did (0), and 2 is no camera within 30 s.
using System;
using System.Diagnostics;
using System.Threading;
using Korvex;

static class RenderSize
{
    static string Asked(KorvexGuest guest, int width, int height)
    {
        guest.RenderSize(ref width, ref height);
        return width + "x" + height;
    }

    static int Main(string[] args)
    {
        var guest = KorvexGuest.Connect(args[0]);
        guest.Custom("before", Asked(guest, 640, 360));
        guest.Update();
        var clock = Stopwatch.StartNew();
        KorvexGuestCamera camera;
        while (!guest.Camera(out camera))
        {
            if (clock.Elapsed > TimeSpan.FromSeconds(30)) return 2;
            guest.Update();
            Thread.Sleep(2);
        }
        guest.Custom("after", Asked(guest, 640, 360));
        guest.Dispose();
        int width = 5, height = 7;
        guest.RenderSize(ref width, ref height);
        return width == 5 && height == 7 ? 0 : 3;
    }
}
