// Prints what the C# SDK's binding says of the C library, for the test that
// holds it against korvex_guest.h: each struct's size and its fields' offsets
// in declaration order ("KorvexGuestEvent 80: 0 4 8 ..."), then each bound
// function's entry point ("function korvex_guest_connect"). Reads only the
// binding's metadata, so the native library need not be present.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Korvex;

static class Layout
{
    static void Struct(Type type)
    {
        var fields = type.GetFields(BindingFlags.Public | BindingFlags.Instance).OrderBy(f => f.MetadataToken);
        var offsets = fields.Select(f => Marshal.OffsetOf(type, f.Name).ToInt64().ToString());
        Console.WriteLine(type.Name + " " + Marshal.SizeOf(type) + ": " + string.Join(" ", offsets));
    }

    static void Main()
    {
        Struct(typeof(KorvexGuestEvent));
        Struct(typeof(KorvexGuestCamera));
        Struct(typeof(KorvexGuestInput));
        Struct(typeof(KorvexGuestEntity));
        Struct(typeof(KorvexGuestD3D11Options));
        foreach (var method in typeof(KorvexGuestNative).GetMethods(BindingFlags.Public | BindingFlags.Static))
        {
            var import = method.GetCustomAttributes(typeof(DllImportAttribute), false).Cast<DllImportAttribute>().FirstOrDefault();
            if (import == null) continue;
            string entry = string.IsNullOrEmpty(import.EntryPoint) ? method.Name : import.EntryPoint;
            Console.WriteLine("function " + entry + " " + import.Value + " " + import.CallingConvention);
        }
    }
}
