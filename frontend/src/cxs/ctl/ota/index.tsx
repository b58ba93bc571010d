// This page's screen comes with its own work; until then the route shows
// an empty content area inside the frame.
export default function Page() {
  return <div className="cx-page-empty" />;
}
