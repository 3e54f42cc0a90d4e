// KorvexGuest.cs: the C# guest SDK, one file to drop into a game's or a
// plug-in's project beside the C guest SDK's library (korvex_guest_c.dll).
//
// Two layers. KorvexGuestNative binds every function of korvex_guest.h one to
// one (DllImport "korvex_guest_c", cdecl), with its constants and its structs
// laid out exactly as the C ones (blittable: no marshalling copies them).
// KorvexGuest wraps a connection as an IDisposable object: texts go in and
// come out as strings (UTF-8 on the C side), a failed call that the C SDK
// reports as -1 or null throws KorvexGuestException, and questions answer
// with bools and out parameters, as the C functions do (ref where the C
// function reads the value in too: RenderSize).
//
//   using (var guest = KorvexGuest.Connect("my-game")) {          // waits for the host
//     guest.Picture(1280, 720, true);
//     while (!guest.Ended) {
//       uint n = guest.Update();
//       for (uint i = 0; i < n; ++i) { KorvexGuestEvent e; if (guest.Event(i, out e)) { ... } }
//       KorvexGuestCamera camera;
//       bool fromKorvex = guest.Camera(out camera);                 // false until the host sent one
//       IntPtr colour, depth;
//       if (guest.Frame(out colour, out depth)) {
//         Draw(colour);                                             // from the camera, or a view of your own
//         guest.Publish(fromKorvex ? camera.CameraId : 0);
//       }
//       guest.Pace(secondsThisFrameTook, 60.0f);
//     }
//   }
//
// Any thread may call any method; the C SDK serialises calls on one
// connection. After Dispose every method does nothing and gives the C SDK's
// fixed result for a closed connection.
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Korvex
{
    /// <summary>Three floats, as the C SDK's float[3] positions.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexVector3
    {
        public float X, Y, Z;

        public KorvexVector3(float x, float y, float z)
        {
            X = x;
            Y = y;
            Z = z;
        }
    }

    /// <summary>Sixteen floats, four columns of four (the C SDK's float[16]); Cc_r is column c, row r.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexMatrix4
    {
        public float C0_0, C0_1, C0_2, C0_3;
        public float C1_0, C1_1, C1_2, C1_3;
        public float C2_0, C2_1, C2_2, C2_3;
        public float C3_0, C3_1, C3_2, C3_3;
    }

    /// <summary>An action's 32 argument bytes (the C SDK's uint8_t[32]).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexActionArgs
    {
        public ulong Bytes0, Bytes1, Bytes2, Bytes3; // little-endian, as the bytes lie in memory

        public const int Length = 32;

        /// <summary>The byte at <paramref name="index"/> (0 to 31).</summary>
        public byte this[int index]
        {
            get
            {
                if (index < 0 || index >= Length) throw new ArgumentOutOfRangeException("index");
                ulong word = index < 8 ? Bytes0 : index < 16 ? Bytes1 : index < 24 ? Bytes2 : Bytes3;
                return (byte)(word >> (8 * (index % 8)));
            }
        }

        public byte[] ToArray()
        {
            var bytes = new byte[Length];
            for (int i = 0; i < Length; ++i) bytes[i] = this[i];
            return bytes;
        }
    }

    /// <summary>One host command (80 bytes). Fields a kind does not use are 0 (Text zero).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexGuestEvent
    {
        public uint Kind;                // KorvexGuestNative.EVENT_*
        public uint Reserved;
        public ulong RequestId;          // Action, Spawn, Teleport, Query
        public ulong Entity;             // Action
        public KorvexActionArgs Args;    // Action: the host's argument bytes
        public KorvexVector3 Position;   // Spawn, Teleport
        public float Yaw;                // Spawn, Teleport: radians about the up axis
        public IntPtr Text;              // Action: name; Spawn: kind; Query: query text (valid until the next Update)

        /// <summary>Text as a string, or null.</summary>
        public string TextString { get { return KorvexGuestNative.ReadText(Text); } }
    }

    /// <summary>The host's camera (160 bytes).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexGuestCamera
    {
        public ulong CameraId;
        public KorvexMatrix4 View;
        public KorvexMatrix4 Camera;
        public float Fov;
        public float Aspect;   // width / height
        public float NearPlane;
        public float FarPlane;
        public uint Width;     // the picture size the host wants
        public uint Height;
    }

    /// <summary>The player's input while the host steers the game (40 bytes).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexGuestInput
    {
        public ulong Buttons;
        public float MoveX;
        public float MoveY;
        public ulong Reserved;
        public float LookYaw;
        public float LookPitch;
        public uint Possessed; // flags bit 0
        public uint Flag1;     // flags bit 1
    }

    /// <summary>One entity for SendEntities (64 bytes). Kind and Name point at
    /// zero-ended UTF-8 texts the caller keeps alive during the call, or are zero.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexGuestEntity
    {
        public ulong Id;
        public IntPtr Kind;
        public IntPtr Name;
        public KorvexVector3 Position;
        public float Yaw;
        public float Width;  // along x
        public float Height; // along y, up from the position
        public float Depth;  // along z
        public float Health;
        public float MaxHealth;
        public uint Team;
    }

    /// <summary>How a Direct3D 11 picture's depth reads (20 bytes); all zero is the default.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KorvexGuestD3D11Options
    {
        public uint DepthKind;     // 1: depth already holds distances (times LinearScale)
        public uint ReversedDepth; // not 0: 1 at the near plane, 0 at the far plane
        public float NearPlane;
        public float FarPlane;
        public float LinearScale;  // not above 0 counts as 1
    }

    /// <summary>The C SDK's functions, one to one. Texts in are zero-ended UTF-8 bytes (KorvexGuestNative.Utf8).</summary>
    public static class KorvexGuestNative
    {
        public const string Library = "korvex_guest_c";

        public const uint EVENT_ACTION = 1;
        public const uint EVENT_SPAWN = 2;
        public const uint EVENT_TELEPORT = 3;
        public const uint EVENT_QUERY = 4;
        public const uint EVENT_SLEEP = 5;
        public const uint EVENT_WAKE = 6;
        public const uint EVENT_OTHER = 7;
        public const uint EVENT_COLLISION = 8;

        public const int D3D11_FLIP_ROWS = 1;
        public const int D3D11_OPAQUE = 2;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void RenderEvent(int eventId);

        // Connection.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr korvex_guest_connect(byte[] gameId);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr korvex_guest_try_connect(byte[] gameId);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_close(IntPtr guest);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr korvex_guest_error(IntPtr guest);

        // Host commands.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint korvex_guest_update(IntPtr guest);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_event(IntPtr guest, uint index, out KorvexGuestEvent output);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_ended(IntPtr guest);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_sleeping(IntPtr guest);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_camera(IntPtr guest, out KorvexGuestCamera output);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_input(IntPtr guest, out KorvexGuestInput output);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_collision(IntPtr guest, uint id, [Out] int[] chunk, out IntPtr triangles,
                                                         out UIntPtr count);

        // CPU pictures and pacing.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_render_size(IntPtr guest, ref int width, ref int height);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int korvex_guest_picture(IntPtr guest, uint width, uint height, int depth);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool korvex_guest_frame(IntPtr guest, out IntPtr colour, out IntPtr depth);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_publish(IntPtr guest, ulong stamp);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_pace(IntPtr guest, float seconds, float fps);

        // Reports.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_set_pose(IntPtr guest, ulong id, ref KorvexVector3 position, float yaw);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_set_view(IntPtr guest, ref KorvexVector3 eye, float fov, float distance,
                                                        int flags);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_spawned(IntPtr guest, ulong entity, byte[] kind, ref KorvexVector3 position,
                                                       float yaw);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_died(IntPtr guest, ulong entity, ulong killer);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_damage(IntPtr guest, ulong target, ulong source, float amount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_reply(IntPtr guest, ulong requestId, int ok);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_answer(IntPtr guest, ulong requestId, int ok, byte[] text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_custom(IntPtr guest, byte[] name, byte[] data);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void korvex_guest_send_entities(IntPtr guest, [In] KorvexGuestEntity[] list, UIntPtr count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr korvex_guest_send_boxes(IntPtr guest, [In] float[] boxes, UIntPtr count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr korvex_guest_send_triangles(IntPtr guest, [In] float[] triangles, UIntPtr count);

        // Direct3D 11 pictures: colour and depth are ID3D11Texture2D pointers, depth
        // may be IntPtr.Zero (no depth), context too (the immediate context); options
        // all zero (new KorvexGuestD3D11Options()) is what a null options pointer is in C.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int korvex_guest_d3d11_publish(IntPtr guest, IntPtr context, IntPtr colour, IntPtr depth,
                                                            ref KorvexGuestD3D11Options options, int flags, ulong stamp);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int korvex_guest_d3d11_queue(IntPtr guest, IntPtr colour, IntPtr depth,
                                                          ref KorvexGuestD3D11Options options, int flags, ulong stamp);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr korvex_guest_d3d11_render_event();

        /// <summary>A string as zero-ended UTF-8 bytes; null stays null.</summary>
        public static byte[] Utf8(string text)
        {
            if (text == null) return null;
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        /// <summary>A zero-ended UTF-8 text of the C SDK as a string; zero is null.</summary>
        public static string ReadText(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }

    /// <summary>A failure the C SDK reported (a -1 result or no connection).</summary>
    public class KorvexGuestException : Exception
    {
        public KorvexGuestException(string message) : base(message) { }
    }

    /// <summary>One connection to the host; Dispose closes it.</summary>
    public sealed class KorvexGuest : IDisposable
    {
        IntPtr handle;

        KorvexGuest(IntPtr handle) { this.handle = handle; }

        ~KorvexGuest() { Close(); }

        /// <summary>Waits (retrying every 250 ms) until the host offers the game.</summary>
        public static KorvexGuest Connect(string gameId)
        {
            IntPtr made = KorvexGuestNative.korvex_guest_connect(Needed(gameId, "gameId"));
            if (made == IntPtr.Zero) throw new KorvexGuestException("could not connect to Korvex as " + gameId);
            return new KorvexGuest(made);
        }

        /// <summary>One attempt; null when the host offers no such game now.</summary>
        public static KorvexGuest TryConnect(string gameId)
        {
            IntPtr made = KorvexGuestNative.korvex_guest_try_connect(Needed(gameId, "gameId"));
            return made == IntPtr.Zero ? null : new KorvexGuest(made);
        }

        /// <summary>The native handle, for KorvexGuestNative's functions; zero once disposed.</summary>
        public IntPtr Handle { get { return handle; } }

        public void Dispose()
        {
            Close();
            GC.SuppressFinalize(this);
        }

        void Close()
        {
            IntPtr closing = Interlocked.Exchange(ref handle, IntPtr.Zero);
            if (closing != IntPtr.Zero) KorvexGuestNative.korvex_guest_close(closing);
        }

        /// <summary>The last Direct3D 11 failure on this thread, or null.</summary>
        public string Error { get { return KorvexGuestNative.ReadText(KorvexGuestNative.korvex_guest_error(handle)); } }

        // Host commands.
        public uint Update() { return KorvexGuestNative.korvex_guest_update(handle); }
        public bool Event(uint index, out KorvexGuestEvent e) { return KorvexGuestNative.korvex_guest_event(handle, index, out e); }
        public bool Ended { get { return KorvexGuestNative.korvex_guest_ended(handle); } }
        public bool Sleeping { get { return KorvexGuestNative.korvex_guest_sleeping(handle); } }
        /// <summary>The host's camera to draw from and stamp the picture with; false while the
        /// host has sent none (draw a view of your own then and publish with stamp 0).</summary>
        public bool Camera(out KorvexGuestCamera camera) { return KorvexGuestNative.korvex_guest_camera(handle, out camera); }
        public bool Input(out KorvexGuestInput input) { return KorvexGuestNative.korvex_guest_input(handle, out input); }

        /// <summary>The collision the host asks for by id: its chunk and its triangles
        /// (nine floats each), copied out of the C SDK's memory.</summary>
        public bool Collision(uint id, out int[] chunk, out float[] triangles)
        {
            chunk = new int[3];
            triangles = null;
            IntPtr data;
            UIntPtr count;
            if (!KorvexGuestNative.korvex_guest_collision(handle, id, chunk, out data, out count)) return false;
            triangles = new float[checked((int)count.ToUInt64() * 9)];
            if (triangles.Length > 0) Marshal.Copy(data, triangles, 0, triangles.Length);
            return true;
        }

        // CPU pictures and pacing.
        /// <summary>The size to draw the next picture at: pass your own size in; out comes the
        /// size the host's camera asks for (yours while it asks for none), times the host's
        /// resolution scale, at least 1 x 1. Once disposed, the sizes stay as they were.</summary>
        public void RenderSize(ref int width, ref int height) { KorvexGuestNative.korvex_guest_render_size(handle, ref width, ref height); }

        /// <summary>Sets the picture's size and whether it carries depth.</summary>
        public void Picture(uint width, uint height, bool depth)
        {
            if (KorvexGuestNative.korvex_guest_picture(handle, width, height, depth ? 1 : 0) < 0)
                throw new KorvexGuestException("Korvex refused a " + width + "x" + height + " picture");
        }

        /// <summary>A buffer to draw the next picture into (colour, and depth or zero).</summary>
        public bool Frame(out IntPtr colour, out IntPtr depth) { return KorvexGuestNative.korvex_guest_frame(handle, out colour, out depth); }
        public void Publish(ulong stamp) { KorvexGuestNative.korvex_guest_publish(handle, stamp); }
        public void Pace(float seconds, float fps) { KorvexGuestNative.korvex_guest_pace(handle, seconds, fps); }

        // Reports.
        public void SetPose(ulong id, KorvexVector3 position, float yaw) { KorvexGuestNative.korvex_guest_set_pose(handle, id, ref position, yaw); }
        public void SetView(KorvexVector3 eye, float fov, float distance, int flags) { KorvexGuestNative.korvex_guest_set_view(handle, ref eye, fov, distance, flags); }
        public void Spawned(ulong entity, string kind, KorvexVector3 position, float yaw) { KorvexGuestNative.korvex_guest_spawned(handle, entity, KorvexGuestNative.Utf8(kind), ref position, yaw); }
        public void Died(ulong entity, ulong killer) { KorvexGuestNative.korvex_guest_died(handle, entity, killer); }
        public void Damage(ulong target, ulong source, float amount) { KorvexGuestNative.korvex_guest_damage(handle, target, source, amount); }
        public void Reply(ulong requestId, bool ok) { KorvexGuestNative.korvex_guest_reply(handle, requestId, ok ? 1 : 0); }
        public void Answer(ulong requestId, bool ok, string text) { KorvexGuestNative.korvex_guest_answer(handle, requestId, ok ? 1 : 0, KorvexGuestNative.Utf8(text)); }
        public void Custom(string name, string data) { KorvexGuestNative.korvex_guest_custom(handle, Needed(name, "name"), KorvexGuestNative.Utf8(data)); }

        public void SendEntities(KorvexGuestEntity[] list)
        {
            if (list == null) throw new ArgumentNullException("list");
            KorvexGuestNative.korvex_guest_send_entities(handle, list, new UIntPtr((uint)list.Length));
        }

        /// <summary>Collision as boxes, six floats each: the centre (x, y, z), then the half
        /// sizes (x, y, z); how many chunk messages were sent.</summary>
        public ulong SendBoxes(float[] boxes)
        {
            if (boxes == null) throw new ArgumentNullException("boxes");
            return KorvexGuestNative.korvex_guest_send_boxes(handle, boxes, new UIntPtr((uint)(boxes.Length / 6))).ToUInt64();
        }

        /// <summary>Collision as triangles, nine floats each (three corners); how many chunk
        /// messages were sent.</summary>
        public ulong SendTriangles(float[] triangles)
        {
            if (triangles == null) throw new ArgumentNullException("triangles");
            return KorvexGuestNative.korvex_guest_send_triangles(handle, triangles, new UIntPtr((uint)(triangles.Length / 9))).ToUInt64();
        }

        /// <summary>Copies a Direct3D 11 picture to the host now: true if published,
        /// false if the host wanted none; a failure throws with Error's text.</summary>
        public bool D3D11Publish(IntPtr context, IntPtr colour, IntPtr depth, KorvexGuestD3D11Options options, int flags, ulong stamp)
        {
            int result = KorvexGuestNative.korvex_guest_d3d11_publish(handle, context, colour, depth, ref options, flags, stamp);
            if (result < 0) throw new KorvexGuestException(Error ?? "the Direct3D 11 picture was not published");
            return result > 0;
        }

        /// <summary>Queues a Direct3D 11 picture for the render thread (see RenderEventFunction); its ticket.</summary>
        public int D3D11Queue(IntPtr colour, IntPtr depth, KorvexGuestD3D11Options options, int flags, ulong stamp)
        {
            int ticket = KorvexGuestNative.korvex_guest_d3d11_queue(handle, colour, depth, ref options, flags, stamp);
            if (ticket < 0) throw new KorvexGuestException(Error ?? "the Direct3D 11 picture was not queued");
            return ticket;
        }

        /// <summary>The function a render thread calls with a queued picture's ticket
        /// (for example through Unity's GL.IssuePluginEvent).</summary>
        public static IntPtr RenderEventFunction { get { return KorvexGuestNative.korvex_guest_d3d11_render_event(); } }

        static byte[] Needed(string text, string name)
        {
            if (text == null) throw new ArgumentNullException(name);
            return KorvexGuestNative.Utf8(text);
        }
    }
}
