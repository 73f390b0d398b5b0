import { SparkleIcon } from "./icons";

/** The decoration layer behind the content: four drifting sparkles. */
export function CandyBackdrop() {
  return (
    <div className="candy-backdrop" aria-hidden="true">
      <span className="floating-sparkle s1">
        <SparkleIcon size={26} />
      </span>
      <span className="floating-sparkle s2">
        <SparkleIcon size={20} />
      </span>
      <span className="floating-sparkle s3">
        <SparkleIcon size={24} />
      </span>
      <span className="floating-sparkle s4">
        <SparkleIcon size={16} />
      </span>
    </div>
  );
}
